// The unpacked text of an archive member, for the file viewer.
#pragma once
#include <cstdint>
#include <cstdio>

// The most of a member the viewer shows.
constexpr size_t MEMBER_VIEW_CAP = 1024 * 1024;

// Opens the member record index (an archive member) for reading, unpacked in memory from the
// archive open as archive (the first MEMBER_VIEW_CAP bytes), or null when its archive's kind is
// not unpacked here or the member cannot be unpacked. The caller closes the stream, which is good
// until the next call.
FILE* open_member(FILE* archive, uint16_t index);
