// The program run under a clock set by libfaketime, preloaded directly. The faketime wrapper
// script is not used: it keeps a named semaphore per process id, and one left behind by a killed
// run makes a later run with the same id fail at start.
#pragma once
#include <string>
#include <vector>

// libfaketime's path, or "" (with a test failure) when it is not installed.
std::string faketime_library();
// ASAN_OPTIONS that let the sanitizer runtime follow a preloaded library.
std::string asan_options_for_preload();
// A command prefix that starts the program with the clock at `when` ("1990-12-25 12:00:00"),
// running on from there.
std::vector<std::string> fake_clock_prefix(const std::string& when);
// Variables that start the program under a clock that steps one second at each reading of the
// date and time, from now on, whatever the time the machine takes: a pause that counts seconds
// ends after its readings. The monotonic clock, which times the waits for another program's
// lock, steps too when waits_too is set; otherwise it is left alone.
std::vector<std::string> stepping_clock_env(bool waits_too = false);
