// The commands that generated tables record in their header comments must
// run for anyone from the repository's root: the paths in them name places
// in the repository, never folders of the machine that made the table.
#pragma once

#include <string>

namespace table_command {

// A path inside a repository's src/ tree from src/ on, whichever checkout
// it was written into ("/home/me/voxavatar/src/speech/tables/x.cpp" gives
// "src/speech/tables/x.cpp"); any other path unchanged.
inline std::string RepoPath(const std::string& path) {
  if (path.rfind("src/", 0) == 0) return path;
  const size_t at = path.rfind("/src/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace table_command
