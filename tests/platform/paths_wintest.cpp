// The long form of Windows paths (scripts/build-windows.sh --check, under wine): which paths
// the file layer hands to the system as \\?\ paths, and how.

#include <cstdio>
#include <string>

#include "platform/platform.h"

int main() {
  const std::string deep(300, 'd');
  struct Case {
    std::string path;
    std::wstring want;
  };
  const std::wstring wdeep(deep.begin(), deep.end());
  const Case cases[] = {
      // Short paths, relative ones and devices stay as they are.
      {"C:\\Games\\vlt.srm", L"C:\\Games\\vlt.srm"},
      {deep + "\\vlt.srm", wdeep + L"\\vlt.srm"},
      {"CONOUT$", L"CONOUT$"},
      // Long absolute ones: backslashes only, "." and ".." taken, the end's separator kept.
      {"C:\\Games\\" + deep + "\\vlt.srm", L"\\\\?\\C:\\Games\\" + wdeep + L"\\vlt.srm"},
      {"C:/Games/./x/../" + deep + "//vlt.srm", L"\\\\?\\C:\\Games\\" + wdeep + L"\\vlt.srm"},
      {"C:\\..\\..\\" + deep + "\\", L"\\\\?\\C:\\" + wdeep + L"\\"},
      // A share: ".." does not leave it.
      {"\\\\server\\share\\..\\..\\" + deep + "\\vlt.srm", L"\\\\?\\UNC\\server\\share\\" + wdeep + L"\\vlt.srm"},
      // Already in the long form: as given.
      {"\\\\?\\C:\\" + deep + "\\./vlt.srm", L"\\\\?\\C:\\" + wdeep + L"\\./vlt.srm"},
  };
  int failures = 0;
  for (const Case& c : cases) {
    std::wstring got = files_widePath(c.path.c_str());
    if (got != c.want) {
      failures++;
      std::printf("FAIL %s\n  gives %s\n", c.path.c_str(), files_utf8(got.c_str()).c_str());
    }
  }
  std::printf("%s: %d failure(s)\n", failures ? "long paths failed" : "long paths passed", failures);
  return failures ? 1 : 0;
}
