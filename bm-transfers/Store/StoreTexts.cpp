#include "bm-transfers/Store/StoreTexts.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Store/CStoreSecretSealer.h"

namespace bm_transfers
{
namespace store_texts
{

std::string openStoredSecret(const std::string& stored, const char* table)
{
    std::string plain;
    if (!CStoreSecretSealer::instance().open(stored, plain))
        BM_LOG_ERROR("Unable to open a sealed value of " << table << " table; it is read as empty");
    return plain;
}

} // namespace store_texts
} // namespace bm_transfers
