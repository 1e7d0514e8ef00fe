// FieldLevel: one resolution level of one field of a time-series metric. It encodes the values
// logged at that level into blocks (a 17-byte count-and-sum header, then the values), closes and
// rolls blocks, and hands closed blocks to a MetricBatch; the first flush first learns the header
// already stored in the database so stored headers count every earlier value exactly once.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "flow/Actor.h"
#include "flow/Arena.h"
#include "flow/Assert.h"
#include "flow/BinaryReader.h"
#include "flow/Deque.h"
#include "flow/FlowKnobs.h"
#include "flow/MetricBatch.h"
#include "flow/Optional.h"
#include "flow/Reference.h"
#include "flow/StringRef.h"
#include "flow/TDMetric.h"
#include "flow/VersionOptions.h"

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

template <class T>
struct FieldHeader {
	static constexpr int size = 17;
	using Sum = typename FieldSum<T>::type;

	uint8_t version = 1;
	int64_t count = 0;
	Sum sum = 0;

	void add(const T& value) {
		++count;
		sum += FieldSum<T>::of(value);
	}
	void add(const FieldHeader& other) {
		count += other.count;
		sum += other.sum;
	}
	void write(std::string& out) const;
	// Overwrites the first 17 bytes of out.
	void writeAt(std::string& out) const;
	static FieldHeader read(BinaryReader& reader);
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
		if (block.start == 0)
			block.start = time;
		int64_t before = int64_t(block.writer.size());
		header.add(value);
		encoder.write(block.writer, value);
		bytes += int64_t(block.writer.size()) - before;
		if (before + appendedBytes > FLOW_KNOBS->MAX_METRIC_SIZE)
			overflow = true;
	}

	void nextBlock(uint64_t time) {
		MetricData& block = metrics.back();
		if (block.start == 0 && block.appendStart == 0)
			return;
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
		if (block.start == 0)
			return;
		block.rollTime = time;
		appendedBytes += int64_t(block.writer.size());
		metrics.emplace_back(openBlock(block.appendStart != 0 ? block.appendStart : block.start));
	}

	void flush(const MetricKeyRef& key, uint64_t rollTime, MetricBatch& batch) {
		if (metrics.empty() || metrics.front().start == 0)
			return;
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
			if (block.start == 0 || rollTime < block.rollTime)
				return;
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
			if (metrics[i].appendStart == 0)
				++patchUntil;
	}

	static Future<Void> updatePreviousHeader(Reference<FieldLevel> self, IMetricDB* db,
	                                         std::shared_ptr<OwnedKey> owned, uint64_t rollTime,
	                                         MetricBatch* batch) {
		Optional<Standalone<StringRef>> stored = co_await db->readLastBlock(owned->key.packDataKey());
		// An earlier deferred flush may have learnt it meanwhile; it must be added once.
		if (!self->previousHeader.present())
			self->learnPreviousHeader(stored);
		self->flushBlocks(owned->key, rollTime, *batch);
		co_return Void();
	}
};
