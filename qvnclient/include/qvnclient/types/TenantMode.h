// TenantMode: whether a cluster's transactions may, must or must not name a tenant. In messages
// it travels as a table of one 32-bit field.
#pragma once

#include <cstdint>
#include <string>

#include "flow/serialize/Serializer.h"

struct TenantMode {
	enum Mode : uint32_t { DISABLED = 0, OPTIONAL_TENANT = 1, REQUIRED = 2 };

	uint32_t mode = DISABLED;

	TenantMode() = default;
	TenantMode(Mode mode) : mode(mode) {}

	// "disabled", "optional_experimental", "required_experimental", else "unknown".
	std::string toString() const {
		switch (mode) {
		case DISABLED:
			return "disabled";
		case OPTIONAL_TENANT:
			return "optional_experimental";
		case REQUIRED:
			return "required_experimental";
		default:
			return "unknown";
		}
	}

	bool operator==(const TenantMode&) const = default;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, mode);
	}
};
