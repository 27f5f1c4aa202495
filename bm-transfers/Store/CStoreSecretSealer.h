#pragma once

#include <Poco/Mutex.h>

#include <string>

namespace bm_transfers
{

// Seals the credentials that the store keeps (bucket tokens, pre-signed and direct URLs, stored HTTP
// header values) with AES-256-GCM under a key that the platform's per-user secret store keeps for the
// current user (created on first use). A sealed value is text: "bmseal1:" and the base64 of nonce,
// cipher text and tag; each value gets its own random nonce. Text without that mark is a row written
// before sealing and is taken as it stands. m_mutex guards the cached key and its generation; it is a leaf lock
// (only the logger's is taken under it).
class CStoreSecretSealer
{
public:
    static CStoreSecretSealer& instance();

    // The sealed form of `plain`; an empty text stays empty. Throws CDbException (saying why) when no
    // key can be had, so that nothing is stored in the clear.
    std::string seal(const std::string& plain);

    // The plain text of a stored value. A value without the mark is returned as it is; a sealed value
    // that cannot be opened (another key, damaged) gives false and an empty `plain`.
    bool open(const std::string& stored, std::string& plain);

    static bool isSealed(const std::string& stored);

    // How the key was had when asked for at start.
    enum class KeyState
    {
        Read,
        Created,
        Unavailable
    };
    // Reads the key from the secret store, or creates it there when there is none yet. For Unavailable
    // `problem` says why (a refused or unreadable secret store, a key of the wrong size). Mends the
    // secret store reports on the way (a folder closed to others) are logged as warnings.
    KeyState prepareKey(std::string& problem);

    // Drops the cached key; the next call asks the secret store again (the store was re-opened).
    void forgetKey();
    // Changes whenever the key is forgotten, so that reports made under one key are made again for the next.
    unsigned keyGeneration();

private:
    CStoreSecretSealer() = default;
    KeyState keyNoLock(std::string& key, std::string& problem);

    Poco::FastMutex m_mutex;
    std::string m_key;
    unsigned m_generation = 0;
};

} // namespace bm_transfers
