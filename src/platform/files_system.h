#pragma once
// What the file layer asks of each system: its paths, which hold UTF-16 on Windows, and whether
// a file's permissions keep this user from writing it beyond what its permission bits say.

#include <filesystem>
#include <string>

std::filesystem::path files_osPath(const std::string& utf8);
std::string files_utf8Of(const std::filesystem::path& p);
// A writable-looking file that this user may still not write (another's file, an access list).
bool files_deniedToUser(const char* path);
