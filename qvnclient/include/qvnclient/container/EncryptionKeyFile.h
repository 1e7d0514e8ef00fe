// The container encryption-key file (32 raw bytes, nothing else) and whole-file writes through a
// container's streaming writer.
#pragma once

#include <string>

#include "qvnclient/container/BackupContainerFileSystem.h"

// Loads the process-wide stream-cipher key from the file. The key is installed only once all its
// bytes arrived; a process whose key is already loaded refuses a file with other bytes
// (invalid_encryption_key_file), since files encrypted under either key must stay readable.
Future<Void> readEncryptionKey(std::string encryptionKeyFileName);
// 32 random bytes, mode 0600, durable when ready.
Future<Void> createTestEncryptionKeyFile(std::string filename);
Future<Void> writeEntireFileFallback(Reference<BackupContainerFileSystem> container, std::string fileName,
                                     std::string fileContents);
