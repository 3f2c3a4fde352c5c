// Puts every process-wide subsystem back to its start, so that each test begins from scratch.
#pragma once
#include <string>

void reset_program_state();
// Captured terminal output since the last clear, as bytes.
std::string captured_output();
// Feeds typed bytes to the keyboard.
void type_keys(const std::string& bytes);
