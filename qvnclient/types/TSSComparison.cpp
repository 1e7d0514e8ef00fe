// The per-type rules of testing-storage-server reply comparison and their mismatch details.
#include "qvnclient/types/TSSComparison.h"

#include <algorithm>
#include <variant>

#include "flow/actor/Assert.h"
#include "flow/util/Format.h"
#include "flow/util/Crc32c.h"
#include "flow/util/Hex.h"

namespace {
std::string selectorText(const KeySelectorRef& s) {
	return format("%s%s:%d", s.orEqual ? "=" : "", printable(s.key).c_str(), s.offset);
}

std::string valueText(const Optional<Value>& value) {
	return value.present() ? traceChecksumValue(value.get()) : "missing";
}

template <class Reply>
std::string replySummary(const Reply& reply) {
	return format("(%d)%s", reply.data.size(), reply.more ? "+" : "");
}

template <class Reply>
void addRangeReplySummary(TraceEvent& event, const GetKeyValuesRequest& req, const Reply& src, const Reply& tss) {
	event.detail("Begin", selectorText(req.begin))
	    .detail("End", selectorText(req.end))
	    .detail("Tenant", req.tenantId)
	    .detail("Version", req.version)
	    .detail("Limit", req.limit)
	    .detail("LimitBytes", req.limitBytes)
	    .detail("SSReplySummary", replySummary(src))
	    .detail("TSSReplySummary", replySummary(tss));
}

bool sameRows(const VectorRef<KeyValueRef>& a, const VectorRef<KeyValueRef>& b) {
	return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool sameSecondaryRead(const GetValueReqAndResultRef& a, const GetValueReqAndResultRef& b) {
	return a.key == b.key && a.result == b.result;
}
bool sameSecondaryRead(const GetRangeReqAndResultRef& a, const GetRangeReqAndResultRef& b) {
	return a.begin == b.begin && a.end == b.end && sameRows(a.result, b.result);
}
bool sameSecondaryRead(std::monostate, std::monostate) {
	return true;
}

bool sameMappedRow(const MappedKeyValueRef& a, const MappedKeyValueRef& b) {
	if (a.key != b.key || a.value != b.value || a.reqAndResult.index() != b.reqAndResult.index()) return false;
	return std::visit(
	    [&](const auto& x) { return sameSecondaryRead(x, std::get<std::decay_t<decltype(x)>>(b.reqAndResult)); },
	    a.reqAndResult);
}
} // namespace

std::string traceChecksumValue(StringRef value) {
	if (value.size() <= 12) return value.toString();
	return format("(%d)%08x", value.size(), crc32c(0, value.begin(), size_t(value.size())));
}

bool TSS_doCompare(const GetValueReply& src, const GetValueReply& tss) {
	return src.value.present() == tss.value.present() &&
	       (!src.value.present() || StringRef(src.value.get()) == StringRef(tss.value.get()));
}

bool TSS_doCompare(const GetKeyReply& src, const GetKeyReply& tss) {
	const KeySelectorRef& s = src.sel;
	const KeySelectorRef& t = tss.sel;
	auto exact = [](const KeySelectorRef& x) { return x.orEqual && x.offset == 0; };
	auto justAfter = [](const KeySelectorRef& x) { return !x.orEqual && x.offset == 1; };
	if (s.orEqual == t.orEqual && s.offset == t.offset) return !exact(s) || s.key == t.key;
	if (s.key == t.key) return (exact(s) && justAfter(t)) || (justAfter(s) && exact(t));
	// The reply whose key sorts lower must carry the larger offset, or with equal offsets orEqual.
	const bool ssKeyBelow = s.key < t.key;
	const bool tssOffsetLarger = s.offset == t.offset ? t.orEqual : s.offset < t.offset;
	return ssKeyBelow != tssOffsetLarger;
}

bool TSS_doCompare(const GetKeyValuesReply& src, const GetKeyValuesReply& tss) {
	return src.more == tss.more && sameRows(src.data, tss.data);
}

bool TSS_doCompare(const GetMappedKeyValuesReply& src, const GetMappedKeyValuesReply& tss) {
	return src.more == tss.more && src.data.size() == tss.data.size() &&
	       std::equal(src.data.begin(), src.data.end(), tss.data.begin(), sameMappedRow);
}

bool TSS_doCompare(const WatchValueReply&, const WatchValueReply&) {
	return true;
}

const char* TSS_mismatchEventType(const GetValueRequest&) {
	return "TSSMismatchGetValue";
}
const char* TSS_mismatchEventType(const GetKeyRequest&) {
	return "TSSMismatchGetKey";
}
const char* TSS_mismatchEventType(const GetKeyValuesRequest&) {
	return "TSSMismatchGetKeyValues";
}
const char* TSS_mismatchEventType(const GetKeyValuesStreamRequest&) {
	return "TSSMismatchGetKeyValuesStream";
}
const char* TSS_mismatchEventType(const GetMappedKeyValuesRequest&) {
	return "TSSMismatchGetMappedKeyValues";
}
const char* TSS_mismatchEventType(const WatchValueRequest&) {
	ASSERT(false);
	return "";
}

void TSS_addMismatchDetails(TraceEvent& event, const GetValueRequest& req, const GetValueReply& src,
                            const GetValueReply& tss) {
	event.detail("Key", printable(req.key))
	    .detail("Tenant", req.tenantId)
	    .detail("Version", req.version)
	    .detail("SSReply", valueText(src.value))
	    .detail("TSSReply", valueText(tss.value));
}

void TSS_addMismatchDetails(TraceEvent& event, const GetKeyRequest& req, const GetKeyReply& src,
                            const GetKeyReply& tss) {
	event.detail("KeySelector", selectorText(req.sel))
	    .detail("Tenant", req.tenantId)
	    .detail("Version", req.version)
	    .detail("SSReply", selectorText(src.sel))
	    .detail("TSSReply", selectorText(tss.sel));
}

void TSS_addMismatchDetails(TraceEvent& event, const GetKeyValuesRequest& req, const GetKeyValuesReply& src,
                            const GetKeyValuesReply& tss) {
	addRangeReplySummary(event, req, src, tss);

	const int ssRows = src.data.size(), tssRows = tss.data.size();
	int i = 0;
	while (i < std::max(ssRows, tssRows) && i < ssRows && i < tssRows && src.data[i] == tss.data[i])
		++i;
	if (i >= std::max(ssRows, tssRows)) return; // only the more flags differ
	event.detail("MismatchIndex", i);
	if (i >= ssRows || i >= tssRows || src.data[i].key != tss.data[i].key) {
		auto keyOf = [&](const GetKeyValuesReply& r, int rows, bool hex) -> std::string {
			if (i >= rows) return "missing";
			return hex ? toHex(r.data[i].key.begin(), r.data[i].key.size()) : printable(r.data[i].key);
		};
		event.detail("MismatchSSKey", keyOf(src, ssRows, false))
		    .detail("MismatchSSKeyHex", keyOf(src, ssRows, true))
		    .detail("MismatchTSSKey", keyOf(tss, tssRows, false))
		    .detail("MismatchTSSKeyHex", keyOf(tss, tssRows, true));
	} else {
		const std::string ssValue = traceChecksumValue(src.data[i].value);
		const std::string tssValue = traceChecksumValue(tss.data[i].value);
		event.detail("MismatchKey", printable(src.data[i].key))
		    .detail("MismatchSSValue", ssValue)
		    .detail("MismatchSSValueHex", toHex(ssValue))
		    .detail("MismatchTSSValue", tssValue)
		    .detail("MismatchTSSValueHex", toHex(tssValue));
	}
}

void TSS_addMismatchDetails(TraceEvent& event, const GetMappedKeyValuesRequest& req, const GetMappedKeyValuesReply& src,
                            const GetMappedKeyValuesReply& tss) {
	addRangeReplySummary(event, req, src, tss);
}

void TSS_addMismatchDetails(TraceEvent&, const WatchValueRequest&, const WatchValueReply&, const WatchValueReply&) {
	ASSERT(false);
}
