// The streaming modes of range reads.
// One row each in table order: code, name, parameter kind, parameter text, flags, defaultFor, help
// text. Where two rows share a code the later one is kept.
#pragma once

// clang-format off
#define QVN_STREAMING_MODE_ROWS(OPTION) \
	OPTION(-2, WANT_ALL, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Client intends to consume the entire range and would like it all transferred as early as possible.") \
	OPTION(-1, ITERATOR, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "The default. The client doesn't know how much of the range it is likely to used and wants different performance concerns to be balanced. Only a small portion of data is transferred to the client initially (in order to minimize costs if the client doesn't read the entire range), and as the caller iterates over more items in the range larger batches will be transferred in order to minimize latency. After enough iterations, the iterator mode will eventually reach the same byte limit as ``WANT_ALL``") \
	OPTION(0, EXACT, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Infrequently used. The client has passed a specific row limit and wants that many rows delivered in a single batch. Because of iterator operation in client drivers make request batches transparent to the user, consider ``WANT_ALL`` StreamingMode instead. A row limit must be specified if this mode is used.") \
	OPTION(1, SMALL, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Infrequently used. Transfer data in batches small enough to not be much more expensive than reading individual rows, to minimize cost if iteration stops early.") \
	OPTION(2, MEDIUM, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Infrequently used. Transfer data in batches sized in between small and large.") \
	OPTION(3, LARGE, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Infrequently used. Transfer data in batches large enough to be, in a high-concurrency environment, nearly as efficient as possible. If the client stops iteration early, some disk and network bandwidth may be wasted. The batch size may still be too small to allow a single client to get high throughput from the database, so if that is what you need consider the SERIAL StreamingMode.") \
	OPTION(4, SERIAL, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Transfer data in batches large enough that an individual client can get reasonable read bandwidth from the database. If the client stops iteration early, considerable disk and network bandwidth may be wasted.")
// clang-format on
