// A FILE* that writes into memory, for code that prints to a stream it is given: what was
// written so far is text().
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

class MemoryStream {
public:
	MemoryStream() : file(open_memstream(&buffer, &size)) {}
	~MemoryStream() {
		std::fclose(file);
		std::free(buffer);
	}
	MemoryStream(const MemoryStream&) = delete;
	MemoryStream& operator=(const MemoryStream&) = delete;

	std::FILE* get() const { return file; }
	operator std::FILE*() const { return file; }

	std::string text() {
		std::fflush(file);
		return std::string(buffer, size);
	}

private:
	char* buffer = nullptr;
	size_t size = 0;
	std::FILE* file;
};
