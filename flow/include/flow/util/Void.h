// Void: the empty value carried by futures and promises that signal only readiness or an error.
#pragma once

struct Void {
	bool operator==(const Void&) const = default;
};
