/*
 * Gives the forbidden characters as one string, without separators.
 */
#include "Porting/IllegalFilenameChars.h"

namespace bm_transfers
{

std::string getIllegalFilenameChars()
{
    return ":";
}

} // namespace bm_transfers
