// Helpers of the avatar runtime and renderer tests: generated test models
// and packages, scripts written in assembly, blobs made as the avatar
// handle export makes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "avatar/avatar_package.h"
#include "avatar/package/package_test_support.h"
#include "imaging/memory_block.h"
#include "support/avatar_blob.h"
#include "zelk_asm.h"

namespace runtime_test {

inline Bytes Assemble(const std::string& source) {
  Bytes out;
  std::string error;
  EXPECT_TRUE(AssembleZelk(source, out, error)) << error;
  return out;
}

// The avatar blob of a package, as koCreateAvatarCtx writes it.
inline Bytes BlobOf(const Bytes& package) {
  Bytes blob;
  EXPECT_EQ(MakeAvatarBlob(package, &blob), PackageStatus::Ok);
  return blob;
}

// full.avatar with its character script ("live.ai") replaced.
inline Bytes WithScript(const Bytes& script) {
  PackageEntries entries = PackageEntries::Parse(ReadTestAvatar("full.avatar"));
  *entries.Find("live.ai") = script;
  return entries.Build();
}

// A script exercising the runtime's contract: viseme inputs, one blended
// head morph following in_shPH_A, a head rotation about x following
// in_ft_angle_y, a body rotation bound on y alone (never applied),
// an input of the wrong category, and a stop sequence.
inline const char* kContractScript = R"(
.var globaltime
.var AvatarStopped init 0
.var RealTime init 0
.var in_FrameDuration init 0
.var in_VAD_ON init 0
.var in_shPH_A blend 0 1 mode 1 category input
.var in_shPH_O blend 0 1 mode 1 category input
.var in_VAD blend 0 1 mode 1 category other
.var in_ft_angle_y init 0
.var jaw blend 0 1 category head kind 1 target "phon_a_i"
.var turn blend -10 10 category head kind 3 target x
.var nod blend -10 10 category body kind 3 target y
.var breath blend 0 1 category body kind 1 target "Breath"
.var ignored blend 0 1 category head kind 3 target X
.var played init 0
.var inits init 0
.behaviour follow follow
.entry init init
.entry on_Play play
.entry on_Stop finish

follow: ref jaw
        load in_shPH_A
        set
        ref turn
        load in_ft_angle_y
        set
        ref nod
        load in_ft_angle_y
        set
        stop
init:   ref inits
        load inits
        push 1
        add
        set
        stop
play:   ref played
        push 1
        set
        push 0
        push 0
        bstart follow
        stop
finish: ref AvatarStopped
        push 1
        set
        stop
)";

}  // namespace runtime_test
