// Small archives of every kind the reader handles, written with the
// archiver's own code: the seeds of the fuzz targets and the subjects of the
// corruption sweep. Add a kind to sampleArchives() and both pick it up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct SampleFile {
  std::string path;  // '/' separators
  std::vector<uint8_t> data;
};

struct SampleArchive {
  std::string name;                          // kind, also the file name stem
  std::vector<std::vector<uint8_t>> volumes;  // first volume first
  std::vector<std::string> volumeNames;      // file names the volumes must have
  std::string password;                      // empty: none needed
  std::vector<SampleFile> files;             // what a correct extraction gives
  std::vector<std::string> folders;          // folders it creates
};

// The archives are written into folder (which must exist) and read back.
std::vector<SampleArchive> sampleArchives(const std::string& folder);

// Test data: text-like and binary bytes that compress, and noise that does not.
std::vector<uint8_t> sampleText(size_t size, uint32_t seed);
std::vector<uint8_t> sampleBinary(size_t size, uint32_t seed);
std::vector<uint8_t> sampleNoise(size_t size, uint32_t seed);

// The packed stream of data for the decoder: LZ (level 1..5) or PPMd.
std::vector<uint8_t> packLz(const std::vector<uint8_t>& data, int level);
std::vector<uint8_t> packPpmd(const std::vector<uint8_t>& data, int order, int memoryMB);

}  // namespace fuzz
