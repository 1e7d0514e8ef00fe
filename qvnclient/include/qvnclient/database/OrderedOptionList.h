// OrderedOptionList: the transaction options a database sets on every new transaction, in the
// order they were added, each option at most once (a re-added option moves to the end).
#pragma once

#include <iterator>
#include <list>
#include <map>
#include <utility>

#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/util/Optional.h"
#include "qvnclient/types/QVNOptions.h"

class OrderedOptionList {
public:
	using Entry = std::pair<QVNTransactionOptions::Option, Optional<Standalone<StringRef>>>;

	void addOption(QVNTransactionOptions::Option option, Optional<Standalone<StringRef>> value) {
		auto found = index.find(option);
		if (found != index.end()) entries.erase(found->second);
		entries.emplace_back(option, std::move(value));
		index[option] = std::prev(entries.end());
	}

	std::list<Entry>::const_iterator begin() const { return entries.begin(); }
	std::list<Entry>::const_iterator end() const { return entries.end(); }
	size_t size() const { return entries.size(); }

private:
	std::list<Entry> entries;
	std::map<QVNTransactionOptions::Option, std::list<Entry>::iterator> index;
};
