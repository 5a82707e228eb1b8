// Fuzzes the behaviour-script loader; a script it accepts is also run for
// its first entries and updated, which the step bound keeps short.
#include <cstdint>
#include <string>
#include <vector>

#include "avatar/script/script_machine.h"
#include "imaging/memory_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  CScriptMachine machine(nullptr);
  CMemoryBlockRef block(data, static_cast<uint32_t>(size));
  if (!machine.Load(block)) return 0;
  for (const char* name : {"init", "on_Play", "on_Stop"}) machine.Run(name, 0);
  const std::vector<std::string> names = machine.GetNameList();
  for (size_t i = 0; i < names.size() && i < 4; ++i) machine.Run(names[i], 0);
  machine.Update(40);
  machine.Update(80);
  return 0;
}
