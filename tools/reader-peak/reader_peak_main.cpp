// The least memory limit of the image library under which the engine's own
// decode of a picture succeeds: the peak of what the library's reader counts
// against its limit. See README.md.
//
//   vox_reader_peak [--at BYTES] [--answer] [--library] PICTURE [TYPE]
#include <Magick++.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/image_codec.h"
#include "imaging/picture_check.h"

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: vox_reader_peak [--at BYTES] [--answer] [--library] PICTURE [TYPE]\n"
               "  TYPE      codec type id (0: detect from the bytes, the default)\n"
               "  --at B    decode once with the library's memory limit at B bytes and print the result\n"
               "  --answer  only the check's answer and the decode's result at the limit in force\n"
               "  --library measure the library's own read, without the engine's check and export\n"
               "Prints the picture's size, the structure check's answer, the decode's result at the\n"
               "limit in force (Debian's policy: 256 MiB) and the least limit, to 16 KiB, under which\n"
               "the decode succeeds, also in bytes a pixel of the declared size. A picture the check\n"
               "refuses is measured on the library's own read of it instead.\n");
}

// The library's own read of the first picture, as the engine has it read
// but without the structure check (which would refuse a picture beyond its
// bounds before the library sees it): 0 when it succeeds, kCodecNoMemory
// when it fails for memory, kCodecDecodeFailed otherwise.
uint32_t LibraryRead(const std::vector<uint8_t>& bytes, const char* format) {
  try {
    Magick::Image image;
    image.quiet(false);
    image.subImage(0);
    image.subRange(1);
    image.magick(format);
    image.read(Magick::Blob(bytes.data(), bytes.size()));
    return kCodecOk;
  } catch (...) {
    return OutOfLibraryMemory() ? kCodecNoMemory : kCodecDecodeFailed;
  }
}

// Decodes in a child process whose library memory limit is `limit` (0: the
// one in force), through the engine's decoder, or the library's own read
// when `format` is given; the result, or 255 when the child died.
uint32_t DecodeAt(const std::vector<uint8_t>& bytes, uint32_t type, uint64_t limit, const char* format = nullptr) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (child == 0) {
    InitImageLibrary();
    // Before the memory gate is first used: its capacity is the limit then.
    if (limit != 0) MagickCore::SetMagickResourceLimit(MagickCore::MemoryResource, limit);
    if (format != nullptr) _exit(static_cast<int>(LibraryRead(bytes, format)));
    cvipl::CImage32 picture;
    _exit(static_cast<int>(DecodeImage32ByType(picture, bytes.data(), static_cast<uint32_t>(bytes.size()), type)));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 255;
  return static_cast<uint32_t>(WEXITSTATUS(status));
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t at = 0;
  bool library = false, answerOnly = false;
  int arg = 1;
  for (;;) {
    if (arg + 1 < argc && std::strcmp(argv[arg], "--at") == 0) {
      at = std::strtoull(argv[arg + 1], nullptr, 10);
      arg += 2;
    } else if (arg < argc && std::strcmp(argv[arg], "--answer") == 0) {
      answerOnly = true;
      ++arg;
    } else if (arg < argc && std::strcmp(argv[arg], "--library") == 0) {
      library = true;
      ++arg;
    } else {
      break;
    }
  }
  if (arg >= argc || arg + 2 < argc) {
    Usage(stderr);
    return 2;
  }
  std::ifstream in(argv[arg], std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint32_t type = arg + 1 < argc ? static_cast<uint32_t>(std::strtoul(argv[arg + 1], nullptr, 10)) : 0;
  if (bytes.empty()) {
    std::fprintf(stderr, "%s: no bytes\n", argv[arg]);
    return 2;
  }
  if (at != 0) {
    std::printf("result %u at %" PRIu64 "\n", DecodeAt(bytes, type, at), at);
    return 0;
  }
  const char* format = DetectRasterFormat(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (format == nullptr) format = type == ICT_TGA ? "TGA" : type == ICT_ICON ? "ICO" : "?";
  PicturePlan plan;
  const bool admitted = PictureStructureOk(bytes.data(), static_cast<uint32_t>(bytes.size()), format, &plan);
  InitImageLibrary();
  const uint64_t limit = static_cast<uint64_t>(MagickCore::GetMagickResourceLimit(MagickCore::MemoryResource));
  const uint32_t answer = DecodeAt(bytes, type, 0);
  std::printf("%s %s %" PRIu64 "x%" PRIu64 " check %s, result %u at the limit %" PRIu64, argv[arg], format,
              plan.width, plan.height, admitted ? "admits" : "refuses", answer, limit);
  if (answerOnly) {
    std::printf("\n");
    return 0;
  }
  // A picture the check refuses never reaches the library through the
  // engine: its peak is measured on the library's own read.
  const char* direct = admitted && !library ? nullptr : format;
  if (direct != nullptr) std::printf(", library read %u", DecodeAt(bytes, type, 0, direct));
  if ((admitted ? answer : DecodeAt(bytes, type, 0, direct)) != kCodecOk) {
    std::printf(", no peak (fails at the limit)\n");
    return 0;
  }
  constexpr uint64_t kStep = 16 << 10;
  uint64_t fails = 0, works = limit;  // decoding fails at `fails` (or it is 0) and succeeds at `works`
  while (works - fails > kStep) {
    const uint64_t middle = (fails + works) / 2;
    if (DecodeAt(bytes, type, middle, direct) == kCodecOk) works = middle;
    else fails = middle;
  }
  const double pixels = static_cast<double>(plan.width) * static_cast<double>(plan.height);
  std::printf(", peak %" PRIu64 " (%.2f B/px)\n", works, pixels > 0 ? static_cast<double>(works) / pixels : 0.0);
  return 0;
}
