// A context over recording stages, with some stages swapped for real ones.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "rt/animator_rt.h"
#include "rt/fake_engine_ports.h"
#include "rt/param_test_util.h"

class ContextFixture : public ::testing::Test {
protected:
  // Recording stages everywhere, then whatever the test swaps in.
  template <class TSwap>
  void Build(TSwap&& swap) {
    CEnginePorts ports = fakes.Make();
    swap(ports);
    context = std::make_unique<CAnimatorRT>(std::move(ports));
  }
  void Set(std::vector<koParameter>& entries) {
    koParameters list = List(entries);
    ASSERT_EQ(context->SetParameters(&list), 0);
  }
  uint32_t Read(uint32_t key) {
    koParameter entry = Entry(key);
    koParameters list{1, &entry};
    context->GetParameters(&list);
    return ParamU32(entry);
  }

  FakePorts fakes;
  std::unique_ptr<CAnimatorRT> context;
};
