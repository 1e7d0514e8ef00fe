// FieldLevel: one resolution level of one field of a time-series metric. It encodes the values
// logged at that level into blocks (a 17-byte count-and-sum header, then the values), closes and
// rolls blocks, and hands closed blocks to a MetricBatch; the first flush first learns the header
// already stored in the database so stored headers count every earlier value exactly once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "flow/actor/Actor.h"
#include "flow/memory/Arena.h"
#include "flow/actor/Assert.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/util/Deque.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/metrics/MetricBatch.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/memory/StringRef.h"
#include "flow/metrics/TDMetric.h"
#include "flow/util/VersionOptions.h"

// The header's sum: total value length for strings, total of the values for doubles.
template <class T>
struct FieldSum {
	using type = int64_t;
	static int64_t of(const T& value) { return int64_t(value.size()); }
};
template <>
struct FieldSum<int64_t> {
	using type = int64_t;
	static int64_t of(int64_t value) { return value; }
};
template <>
struct FieldSum<double> {
	using type = double;
	static double of(double value) { return value; }
};

// One entry of a continuous metric: the value that held until `time` (nanoseconds).
template <class V>
struct TimedValue {
	uint64_t time = 0;
	V value{};
};

// The 17 bytes every block of its own starts with: version, count, sum (little-endian).
template <class Sum>
struct FieldHeaderBytes {
	static constexpr int size = 17;

	uint8_t version = 1;
	int64_t count = 0;
	Sum sum = 0;

	void write(std::string& out) const;
	// Overwrites the first 17 bytes of out.
	void writeAt(std::string& out) const;

protected:
	void readBytes(BinaryReader& reader);
};

template <class T>
struct FieldHeader : FieldHeaderBytes<typename FieldSum<T>::type> {
	void add(const T& value) {
		++this->count;
		this->sum += FieldSum<T>::of(value);
	}
	void add(const FieldHeader& other) {
		this->count += other.count;
		this->sum += other.sum;
	}
	static FieldHeader read(BinaryReader& reader) {
		FieldHeader h;
		h.readBytes(reader);
		return h;
	}
};

// A continuous metric's sum is the time integral of its value (for bools: the time it was true),
// so each entry after the first adds its value times the time since the entry before.
template <class V>
struct FieldHeader<TimedValue<V>> : FieldHeaderBytes<std::conditional_t<std::is_same_v<V, bool>, int64_t, double>> {
	using Sum = std::conditional_t<std::is_same_v<V, bool>, int64_t, double>;
	// The time of the last entry counted; not stored.
	uint64_t lastTime = 0;

	// The first entry of a level, or the first one read back from a stored block, has no entry
	// before it to weigh against.
	void add(const TimedValue<V>& entry) {
		if (lastTime != 0) this->sum += Sum(entry.value) * Sum(entry.time - lastTime);
		++this->count;
		lastTime = entry.time;
	}
	void add(const FieldHeader& other) {
		this->count += other.count;
		this->sum += other.sum;
		lastTime = std::max(lastTime, other.lastTime);
	}
	static FieldHeader read(BinaryReader& reader) {
		FieldHeader h;
		h.readBytes(reader);
		return h;
	}
};

template <class T>
struct FieldValueBlockEncoding;

template <>
struct FieldValueBlockEncoding<Standalone<StringRef>> {
	// The value before, whose common prefix the next value reuses.
	Standalone<StringRef> prev;
	void write(std::string& out, const Standalone<StringRef>& value);
	Standalone<StringRef> read(BinaryReader& reader);
};

// Each value as the zigzag varint of its difference from the previous one: times and counters
// move in small steps.
template <>
struct FieldValueBlockEncoding<int64_t> {
	int64_t prev = 0;
	void write(std::string& out, int64_t value);
	int64_t read(BinaryReader& reader);
};

template <>
struct FieldValueBlockEncoding<double> {
	void write(std::string& out, double value);
	double read(BinaryReader& reader);
};

// The compact 64-bit integer of continuous entries: a zigzag varint.
void appendCompactInt64(std::string& out, int64_t value);
int64_t readCompactInt64(BinaryReader& reader);

// A continuous entry: its time as the difference from the block's previous entry, then the value
// (doubles as 8 bytes, integers as their difference from the previous value); a bool entry is
// the single difference of time * 2 + value.
template <class V>
struct FieldValueBlockEncoding<TimedValue<V>> {
	uint64_t prevTime = 0;
	FieldValueBlockEncoding<V> values;

	void write(std::string& out, const TimedValue<V>& entry) {
		appendCompactInt64(out, int64_t(entry.time - prevTime));
		prevTime = entry.time;
		values.write(out, entry.value);
	}
	TimedValue<V> read(BinaryReader& reader) {
		prevTime += uint64_t(readCompactInt64(reader));
		return TimedValue<V>{prevTime, values.read(reader)};
	}
};

template <>
struct FieldValueBlockEncoding<TimedValue<bool>> {
	uint64_t prev = 0;
	void write(std::string& out, const TimedValue<bool>& entry);
	TimedValue<bool> read(BinaryReader& reader);
};

template <class T, class Header = FieldHeader<T>, class Encoder = FieldValueBlockEncoding<T>>
class FieldLevel : public ThreadUnsafeReferenceCounted<FieldLevel<T, Header, Encoder>> {
public:
	int64_t appendedBytes = 0;
	Deque<MetricData> metrics;
	Header header;
	Optional<Header> previousHeader;
	// How many of the blocks of their own still queued were written without previousHeader.
	uint64_t patchUntil = 0;
	Encoder encoder;

	FieldLevel() {
		metrics.emplace_back(openBlock(0));
		header.write(metrics.back().writer);
	}

	void log(const T& value, uint64_t time, bool& overflow, int64_t& bytes) {
		MetricData& block = metrics.back();
		if (block.start == 0) block.start = time;
		int64_t before = int64_t(block.writer.size());
		header.add(value);
		encoder.write(block.writer, value);
		bytes += int64_t(block.writer.size()) - before;
		if (before + appendedBytes > FLOW_KNOBS->MAX_METRIC_SIZE) overflow = true;
	}

	void nextBlock(uint64_t time) {
		MetricData& block = metrics.back();
		if (block.start == 0 && block.appendStart == 0) return;
		if (block.appendStart != 0 && block.writer.empty()) {
			block.appendStart = 0;
			header.write(block.writer);
			encoder = Encoder();
			return;
		}
		block.rollTime = time;
		metrics.emplace_back(openBlock(0));
		header.write(metrics.back().writer);
		encoder = Encoder();
		appendedBytes = 0;
	}

	void roll(uint64_t time) {
		ASSERT(metrics.size());
		MetricData& block = metrics.back();
		if (block.start == 0) return;
		block.rollTime = time;
		appendedBytes += int64_t(block.writer.size());
		metrics.emplace_back(openBlock(block.appendStart != 0 ? block.appendStart : block.start));
	}

	void flush(const MetricKeyRef& key, uint64_t rollTime, MetricBatch& batch) {
		if (metrics.empty() || metrics.front().start == 0) return;
		if (previousHeader.present()) {
			flushBlocks(key, rollTime, batch);
			return;
		}
		auto owned = std::make_shared<OwnedKey>(key);
		Reference<FieldLevel> self = Reference<FieldLevel>::addRef(this);
		batch.callbacks.push_back([self, owned, rollTime](IMetricDB* db, MetricBatch& out) {
			return updatePreviousHeader(self, db, owned, rollTime, &out);
		});
	}

	void flushBlocks(const MetricKeyRef& key, uint64_t rollTime, MetricBatch& batch) {
		while (!metrics.empty()) {
			MetricData& block = metrics.front();
			if (block.start == 0 || rollTime < block.rollTime) return;
			if (block.appendStart != 0) {
				batch.appends.emplace_back(key.packDataKey(int64_t(block.appendStart)), block.writer);
			} else {
				if (patchUntil > 0) {
					ASSERT(previousHeader.present());
					patchHeader(block.writer, previousHeader.get());
					--patchUntil;
				}
				batch.inserts.emplace_back(key.packDataKey(int64_t(block.start)), block.writer);
			}
			if (metrics.size() == 1) {
				roll(block.rollTime);
				metrics.pop_front();
				return;
			}
			metrics.pop_front();
		}
	}

	static Header headerAtEnd(StringRef stored) {
		BinaryReader reader(stored.begin(), stored.size(), Unversioned());
		Header h = Header::read(reader);
		Encoder decoder;
		while (!reader.empty())
			h.add(decoder.read(reader));
		return h;
	}

	static void patchHeader(std::string& bytes, const Header& extra) {
		BinaryReader reader(bytes.data(), int(bytes.size()), Unversioned());
		Header h = Header::read(reader);
		h.add(extra);
		h.writeAt(bytes);
	}

private:
	// A copy of a key with its own memory, for deferred flushes.
	struct OwnedKey {
		Arena arena;
		MetricKeyRef key;
		explicit OwnedKey(const MetricKeyRef& from) {
			key.prefix = StringRef(arena, from.prefix);
			key.name = MetricNameRef(arena, from.name);
			key.instance = StringRef(arena, from.instance);
			key.fieldName = StringRef(arena, from.fieldName);
			key.fieldType = StringRef(arena, from.fieldType);
			key.level = from.level;
		}
	};

	static MetricData openBlock(uint64_t appendStart) {
		MetricData block;
		block.rollTime = std::numeric_limits<uint64_t>::max();
		block.appendStart = appendStart;
		return block;
	}

	// Blocks of their own queued now were written before the stored header was known; those
	// opened later already include it, so only the queued ones are patched.
	void learnPreviousHeader(const Optional<Standalone<StringRef>>& stored) {
		if (!stored.present()) {
			previousHeader = Header();
			patchUntil = 0;
			return;
		}
		Header h = headerAtEnd(stored.get());
		previousHeader = h;
		header.add(h);
		patchUntil = 0;
		for (size_t i = 0; i < metrics.size(); ++i)
			if (metrics[i].appendStart == 0) ++patchUntil;
	}

	static Future<Void> updatePreviousHeader(Reference<FieldLevel> self, IMetricDB* db, std::shared_ptr<OwnedKey> owned,
	                                         uint64_t rollTime, MetricBatch* batch) {
		Optional<Standalone<StringRef>> stored = co_await db->readLastBlock(owned->key.packDataKey());
		// An earlier deferred flush may have learnt it meanwhile; it must be added once.
		if (!self->previousHeader.present()) self->learnPreviousHeader(stored);
		self->flushBlocks(owned->key, rollTime, *batch);
		co_return Void();
	}
};
