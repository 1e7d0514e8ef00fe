// zeroRangeHelper: fills a byte range of a file with one byte value through the file's own write,
// one megabyte at a time in increasing order, yielding between chunks. It is the zero-fill every
// file inherits unless it brings its own.
#pragma once

#include <cstdint>

#include "flow/actor/Future.h"
#include "flow/util/Reference.h"
#include "qvnrpc/file/IAsyncFile.h"

constexpr int64_t ONE_MEGABYTE = 1 << 20;
constexpr int FOUR_KILOBYTES = 4096;

// Holds its own reference to the file; only the low 8 bits of fillByte count. Writes nothing when
// length is 0 or negative.
Future<Void> zeroRangeHelper(Reference<IAsyncFile> file, int64_t offset, int64_t length, int fillByte);
