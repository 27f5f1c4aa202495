/*
 * Runs bytes through Poco's stream encoder into a string and hands the text back.
 */
#include "bm-transfers/Rest/Base64.h"

#include <Poco/Base64Encoder.h>

#include <sstream>

namespace bm_transfers
{
namespace base64
{

bool encode(const std::vector<unsigned char>& data, std::string& out)
{
    std::ostringstream text;
    {
        Poco::Base64Encoder encoder(text);
        encoder.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // Writes the last incomplete group with its padding, so it must precede text.str(): the
        // single byte "M" becomes "TQ==".
        encoder.close();
    }
    out = text.str();
    return !out.empty();
}

} // namespace base64
} // namespace bm_transfers
