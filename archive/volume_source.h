// Where the data path reads an entry's packed bytes: the open volume of an
// archive, and the way on to the next volume when the entry continues there.
// The archive reader is the one real source; the data path knows nothing else
// of the archive.
#pragma once

#include <cstdint>

namespace bix {

class VolumeSource {
 public:
  // The entry's part in the volume a switch has opened.
  struct NextPart {
    int64_t packedSize = 0;   // of this part's data
    bool continues = false;   // the entry goes on in yet another volume
    int64_t volumeSize = 0;   // of the new volume, the total of the progress
  };

  virtual bool volumeOpen() const = 0;
  // Reads from the open volume's current position: bytes read, 0 at its end;
  // a read failure is fatal.
  virtual int32_t readVolume(void* buffer, uint32_t count) = 0;
  // Start of the block being read in the open volume; the progress counts
  // from there.
  virtual int64_t blockStart() const = 0;
  // The entry's part in this volume has been read to its end and the entry
  // continues: checks partCrc (the CRC-32 register over the part's packed
  // bytes) against the part's header, then opens the next volume and stands
  // at the start of the entry's data there. False when that volume is
  // missing or does not continue the entry.
  virtual bool continueInNextVolume(uint32_t partCrc, NextPart& next) = 0;

 protected:
  ~VolumeSource() = default;
};

}  // namespace bix
