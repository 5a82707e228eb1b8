// zelk-asm INPUT.zasm OUTPUT: assembles a behaviour script.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "zelk_asm.h"

// Exit codes are 2 for a wrong argument count, 1 for any read, assembly or write failure, and 0 on
// success.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zelk-asm INPUT.zasm OUTPUT\n");
    return 2;
  }
  // Binary mode hands the assembler the file's exact bytes, line endings included.
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zelk-asm: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<uint8_t> bytes;
  std::string error;
  if (!AssembleZelk(text.str(), bytes, error)) {
    // Since error begins with "line N", this prints as path:line N: what.
    std::fprintf(stderr, "%s:%s\n", argv[1], error.c_str());
    return 1;
  }
  // The output is opened only after assembly succeeds, so a failed assembly leaves an existing
  // output file untouched.
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // This one check catches both a failed open and a failed write.
  if (!out) {
    std::fprintf(stderr, "zelk-asm: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
