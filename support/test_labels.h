// CTest labels given where a test is defined, beside its suite or case:
//
//   VOX_TEST_LABEL(VideoOutput, threads);                     // every case of the suite
//   VOX_TEST_LABEL(PictureDecode.ConcurrentDecodes, threads);  // one case
//
// vox_add_test_suite (cmake/VoxHelpers.cmake) reads these lines from the
// test sources and gives the cases they name the label, on top of "unit";
// the macro itself compiles to nothing. Labels in use:
//   threads  the case runs code on several threads: the ThreadSanitizer
//            build of scripts/test.sh runs exactly these cases, and
//            tests/check_test_labels.cmake fails for a test file that starts
//            threads without one.
#pragma once

#define VOX_TEST_LABEL(test, label) static_assert(sizeof(#test) > 1, #label)
