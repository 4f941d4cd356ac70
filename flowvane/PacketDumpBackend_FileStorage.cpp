/*
 * Stores a packet dump as a pcap file written by a `PacketDumpFileWriter`, and reads it back from
 * `mReadOffset` onward. Each `consume_data` call reopens the file. `available` derives what is
 * left from the file's current size.
 */
#include <Calverin/Engine/PacketDumpBackend_FileStorage.h>

#include <Calverin/HostFacts.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace Calverin {
namespace {

const std::string& RequireCaptureDirectory(const std::string& fileName) {
  // Without a directory the controller's file name points into "/".
  if (GetCapturePath().empty()) {
    throw std::runtime_error("Cannot start the packet dump " + fileName +
                             ": no capture directory is set (environment variable KQDATACAPTUREPATH)");
  }
  return fileName;
}

}  // namespace

// `mFileName` is filled through the check first, so a missing directory throws before the writer
// and its thread exist.
PacketDumpBackend_FileStorage::PacketDumpBackend_FileStorage(const PacketDumpConfig& config)
    : mFileName(RequireCaptureDirectory(config.mFileName)),
      mWriter(std::make_unique<PacketDumpFileWriter>(mFileName)) {
  mWriter->setSnapshotLength(config.mSnapshotLength);
}

PacketDumpBackend_FileStorage::~PacketDumpBackend_FileStorage() {
  // Resetting the writer first stops its thread and closes the file before the file is removed.
  mWriter.reset();
  std::remove(mFileName.c_str());
}

bool PacketDumpBackend_FileStorage::add_packet(const uint8_t* data, uint32_t length) {
  return mWriter->push(data, length);
}

uint32_t PacketDumpBackend_FileStorage::consume_data(char* out, uint32_t maxLength) {
  std::ifstream in(mFileName, std::ios::binary);
  // The writer thread may not have made the file yet: nothing to hand out.
  if (!in) return 0;
  if (!in.seekg(static_cast<std::streamoff>(mReadOffset))) throw std::runtime_error("Failed to read pcap file");
  // A read that reaches the end of the file returns fewer bytes, and only those advance the
  // offset.
  in.read(out, maxLength);
  const uint32_t n = static_cast<uint32_t>(in.gcount());
  mReadOffset += n;
  return n;
}

uint64_t PacketDumpBackend_FileStorage::available() {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(mFileName, error);
  // A size error or a fully read file both give 0; otherwise, for example, size 1000 and offset
  // 600 give 400.
  if (error || size <= mReadOffset) return 0;
  return size - mReadOffset;
}

}  // namespace Calverin
