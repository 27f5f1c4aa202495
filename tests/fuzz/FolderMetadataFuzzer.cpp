// The folder metadata parser: any text either parses or is refused without a crash; what parses is
// written and read again to the same id and properties; and any bytes set as id and properties
// survive a round trip through the written text.

#include "bm-transfers/Files/CFolderMetadataFileContent.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

using bm_transfers::CFolderMetadataFileContent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bremmel_fuzz::setUpLibrary();
    const std::string text(reinterpret_cast<const char*>(data), size);

    CFolderMetadataFileContent content;
    if (content.fromString(text))
    {
        const std::string id = content.getBucketId();
        const std::string props = content.getBucketProps();
        CFolderMetadataFileContent again;
        bremmel_fuzz::require(again.fromString(content.toString()), "written metadata parses");
        bremmel_fuzz::require(again.getBucketId() == id, "the id survives writing and reading");
        bremmel_fuzz::require(again.getBucketProps() == props, "the properties survive writing and reading");
        bremmel_fuzz::require(again == content, "the whole content survives writing and reading");
    }
    else
    {
        bremmel_fuzz::require(content.isNull(), "refused text leaves no content");
    }

    // The input's bytes as a bucket id and properties.
    CFolderMetadataFileContent set;
    set.setBucketId(text);
    set.setBucketProps(text);
    const std::string written = set.toString();
    bremmel_fuzz::require(!written.empty() && written.back() == '\n' && written.find('\n') == written.size() - 1,
                          "metadata is one line");
    CFolderMetadataFileContent back;
    bremmel_fuzz::require(back.fromString(written), "written metadata parses");
    bremmel_fuzz::require(back.getBucketId() == text, "any id comes back byte for byte");
    bremmel_fuzz::require(back.getBucketProps() == (text.empty() ? std::string() : text),
                          "any properties come back byte for byte");
    return 0;
}
