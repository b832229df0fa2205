// Attack surface: the archive as a file. Finds the signature, reads the main
// header, walks every block header (encrypted headers with a fixed
// password), reads the comment and unpacks service data into memory, where
// stream names and security descriptors are checked as for their use.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "extract/output_files.h"
#include "fuzz/fuzz_scratch.h"
#include "fuzz/fuzz_support.h"
#include "platform/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::installQuietFrontEnd();
  const std::string path = fuzz::scratchFile("walk.bix", data, size);

  bix::ReaderOptions options;
  bix::copyTextLimited(options.password, fuzz::kPassword, sizeof(options.password));
  bix::ArchiveReader reader(&options);
  if (!reader.open(path.c_str())) return 0;
  if (reader.identify(true)) {
    bix::GrowableArray<uint8_t> comment;
    reader.readComment(comment);
    // Every header moves the walk forward, so the walk ends; the bound only
    // keeps a pathological input of tiny blocks quick.
    for (int blocks = 0; blocks < 4096; blocks++) {
      if (reader.readHeader() == 0) break;
      if (reader.curHeaderType == bix::BlockService) {
        bix::GrowableArray<uint8_t> serviceData;
        const bool read = reader.readServiceData(&serviceData, nullptr);
        // What only a Windows extraction would check before use: the stream
        // name and the security descriptor.
        const auto& header = reader.serviceHeader;
        if (bix::equalText(header.name, "STM") == 0) {
          std::vector<bix::wchar16> name(size_t(header.serviceData.count) / 2);
          for (size_t i = 0; i < name.size(); i++)
            name[i] = bix::wchar16(header.serviceData.items[2 * i] | header.serviceData.items[2 * i + 1] << 8);
          bix::isSafeStreamName(name.data(), name.size());
        }
        if (read && bix::equalText(header.name, "ACL") == 0)
          bix::isSecurityDescriptorInBounds(serviceData.items, size_t(serviceData.count));
      }
      reader.seekToNextBlock();
    }
  }
  reader.close();
  return 0;
}
