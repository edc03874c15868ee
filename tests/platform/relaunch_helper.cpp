// Stands in for the game: writes each of its words, one a line, to the file named by
// VLT_HELPER_OUT, then "stdout tty/file/pipe" or "stdout other" for what its standard output
// leads to. The file appears whole (written aside, then renamed), so a reader never sees half.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* out = std::getenv("VLT_HELPER_OUT");
  if (!out) return 2;
  std::string tmp = std::string(out) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return 3;
  for (int i = 1; i < argc; i++) std::fprintf(f, "%s\n", argv[i]);
  struct stat st;
  bool usable = fstat(STDOUT_FILENO, &st) == 0 &&
                (isatty(STDOUT_FILENO) || S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  std::fprintf(f, "stdout %s\n", usable ? "usable" : "other");
  std::fclose(f);
  return std::rename(tmp.c_str(), out) == 0 ? 0 : 4;
}
