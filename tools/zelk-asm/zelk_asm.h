// Assembler for behaviour scripts: turns the readable text form described
// in README.md into a compiled "ZELK" script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Assembles source into out. On failure returns false, leaves out empty
// and puts "line N: what" into error.
bool AssembleZelk(const std::string& source, std::vector<uint8_t>& out, std::string& error);
