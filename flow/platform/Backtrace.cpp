// Stack capture through the C library's unwinder and its addr2line text.
#include "flow/platform/Backtrace.h"

#include <cstdint>
#include <cstdio>

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

namespace {

struct LoadedImageInfo {
	std::string symbolFileName;
	uintptr_t offset = 0;
};

// The symbol file and load address of the object that holds address.
LoadedImageInfo describeLoadedImage(const void* address) {
	LoadedImageInfo info;
	Dl_info dlInfo;
	link_map* linkMap = nullptr;
	if (!dladdr1(address, &dlInfo, reinterpret_cast<void**>(&linkMap), RTLD_DL_LINKMAP) || !dlInfo.dli_fname)
		return info;
	std::string base = dlInfo.dli_fname;
	base = base.substr(base.find_last_of('/') + 1);
	bool sharedObject = base.size() >= 3 && base.ends_with(".so");
	info.symbolFileName = base + (sharedObject ? "-debug" : ".debug");
	info.offset = linkMap ? linkMap->l_addr : 0;
	return info;
}

const LoadedImageInfo& programImageInfo() {
	static const LoadedImageInfo info = describeLoadedImage(reinterpret_cast<const void*>(&programImageInfo));
	return info;
}

thread_local bool threadProfilingEnabled = true;

} // namespace

int captureBacktrace(void** addresses, int capacity) {
	return backtrace(addresses, capacity);
}

std::string formatBacktrace(void* const* addresses, int count) {
	const LoadedImageInfo& image = programImageInfo();
	std::string text = "addr2line -e " + image.symbolFileName + " -p -C -f -i";
	for (int i = 1; i < count; ++i) {
		char address[32];
		snprintf(address, sizeof(address), " %p",
		         reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(addresses[i]) - image.offset));
		text += address;
	}
	return text;
}

std::string getBacktrace() {
	void* addresses[50];
	int count = captureBacktrace(addresses, 50);
	return formatBacktrace(addresses, count);
}

void setThreadProfilingEnabled(bool enabled) {
	threadProfilingEnabled = enabled;
}

bool isThreadProfilingEnabled() {
	return threadProfilingEnabled;
}
