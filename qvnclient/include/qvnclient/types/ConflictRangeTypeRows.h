// The kinds of conflict range a transaction can add.
// One row each in table order: code, name, parameter kind, parameter text, flags, defaultFor, help
// text. Where two rows share a code the later one is kept.
#pragma once

// clang-format off
#define QVN_CONFLICT_RANGE_TYPE_ROWS(OPTION) \
	OPTION(0, READ, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Used to add a read conflict range") \
	OPTION(1, WRITE, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Used to add a write conflict range")
// clang-format on
