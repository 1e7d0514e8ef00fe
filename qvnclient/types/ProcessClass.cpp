// Names of process classes and class sources.
#include "qvnclient/types/ProcessClass.h"

#include <cstdio>
#include <string_view>

ProcessClass::ProcessClass(StringRef className, ClassSource source) : type(InvalidClass), source(source) {
#define QVN_FROM_NAME(name, code, text)                                                                                \
	if (className == StringRef(std::string_view(text))) type = name;
	QVN_PROCESS_CLASS_TYPES(QVN_FROM_NAME)
#undef QVN_FROM_NAME
	if (className == "proxy"_sr) {
		type = CommitProxyClass;
		printf("WARNING: 'proxy' machine class is deprecated and will be automatically converted "
		       "'commit_proxy' machine class. Please use 'grv_proxy' or 'commit_proxy' specifically\n");
	}
}

ProcessClass::ClassSource ProcessClass::sourceFromName(StringRef sourceName) {
#define QVN_FROM_NAME(name, code, text)                                                                                \
	if (sourceName == StringRef(std::string_view(text))) return name;
	QVN_PROCESS_CLASS_SOURCES(QVN_FROM_NAME)
#undef QVN_FROM_NAME
	return InvalidSource;
}

std::string ProcessClass::toString() const {
	switch (type) {
#define QVN_NAME(name, code, text)                                                                                     \
	case code:                                                                                                         \
		return text;
		QVN_PROCESS_CLASS_TYPES(QVN_NAME)
#undef QVN_NAME
	default:
		return "invalid";
	}
}

std::string ProcessClass::sourceString() const {
	switch (source) {
#define QVN_NAME(name, code, text)                                                                                     \
	case code:                                                                                                         \
		return text;
		QVN_PROCESS_CLASS_SOURCES(QVN_NAME)
#undef QVN_NAME
	default:
		return "invalid";
	}
}
