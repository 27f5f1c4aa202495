/*
 * Turns short secrets into marked, authenticated text and back. seal() and open() both get a copy
 * of the key from keyNoLock(), which answers from the cached m_key or goes to the platform's
 * secret store and fills the cache. The mutex is held only while the key is fetched; the cipher
 * work runs on local copies outside it. seal() reports failure by exception, open() by returning
 * false.
 */
#include "bm-transfers/Store/CStoreSecretSealer.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Store/CDbException.h"
#include "shims/keychain/Keychain.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <sstream>

namespace bm_transfers
{
namespace
{

const std::string SEAL_MARK = "bmseal1:";
const std::string KEY_SERVICE = "Bremmel Transfers";
const std::string KEY_ACCOUNT = "transfer-store-key";
// These sizes fix the layout of a sealed value: a 20-byte text becomes 12 + 20 + 16 = 48 bytes,
// which is 64 base64 characters, or 72 with the mark. Changing one makes values already stored
// unreadable.
const std::size_t KEY_SIZE = 32;
const std::size_t NONCE_SIZE = 12;
const std::size_t TAG_SIZE = 16;

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

std::string toBase64(const std::string& bytes)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // Length 0 turns off the line breaks that the encoder otherwise inserts, keeping the value on
    // one line.
    encoder.rdbuf()->setLineLength(0);
    encoder << bytes;
    // Closing writes the last incomplete group and its padding; without it the end of the text
    // would be missing.
    encoder.close();
    return out.str();
}

bool fromBase64(const std::string& text, std::string& bytes)
{
    try
    {
        std::istringstream in(text);
        Poco::Base64Decoder decoder(in);
        std::ostringstream out;
        out << decoder.rdbuf();
        bytes = out.str();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace

CStoreSecretSealer& CStoreSecretSealer::instance()
{
    static CStoreSecretSealer sealer;
    return sealer;
}

bool CStoreSecretSealer::isSealed(const std::string& stored)
{
    // A text shorter than the mark, the empty one included, compares unequal and counts as
    // unsealed.
    return stored.compare(0, SEAL_MARK.size(), SEAL_MARK) == 0;
}

// The key is dropped and the generation raised under one lock. A seal() or open() that already
// copied the key finishes with the old one.
void CStoreSecretSealer::forgetKey()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_key.clear();
    ++m_generation;
}

unsigned CStoreSecretSealer::keyGeneration()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_generation;
}

CStoreSecretSealer::KeyState CStoreSecretSealer::prepareKey(std::string& problem)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    std::string key;
    return keyNoLock(key, problem);
}

// The caller holds m_mutex, which is not recursive, so code under the lock must call this and not
// prepareKey(). Only a key of the right size is cached; after Unavailable the next call asks the
// secret store again. Created is returned just by the call that added the key, and later calls get
// Read from the cache.
CStoreSecretSealer::KeyState CStoreSecretSealer::keyNoLock(std::string& key, std::string& problem)
{
    if (m_key.size() == KEY_SIZE)
    {
        key = m_key;
        return KeyState::Read;
    }
    std::string stored;
    std::string note;
    KeyState state = KeyState::Read;
    keychain_shim::Status status = keychain_shim::findGenericPassword(KEY_SERVICE, KEY_ACCOUNT, stored, &note);
    if (status == keychain_shim::Status::ItemNotFound)
    {
        // The new key is used only once the secret store has accepted it. A key held in memory
        // alone would leave everything sealed with it unreadable after a restart.
        std::string fresh(KEY_SIZE, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&fresh[0]), static_cast<int>(KEY_SIZE)) != 1)
        {
            problem = "no random bytes for a new key";
            return KeyState::Unavailable;
        }
        status = keychain_shim::addGenericPassword(KEY_SERVICE, KEY_ACCOUNT, fresh, &note);
        if (status == keychain_shim::Status::Success)
        {
            stored = fresh;
            state = KeyState::Created;
        }
        else if (status == keychain_shim::Status::DuplicateItem)
        {
            // Another process added its key first; that one is used.
            status = keychain_shim::findGenericPassword(KEY_SERVICE, KEY_ACCOUNT, stored, &note);
        }
    }
    // The status here is that of the last secret store call made: the first lookup, the add, or
    // the second lookup after a duplicate.
    if (status != keychain_shim::Status::Success)
    {
        problem = note.empty() ? std::string("the secret store holds no key and none could be added") : note;
        return KeyState::Unavailable;
    }
    if (!note.empty())
        BM_LOG_WARNING("Secret store: " << note);
    if (stored.size() != KEY_SIZE)
    {
        problem = "the key in the secret store has " + std::to_string(stored.size()) + " bytes, not " +
                  std::to_string(KEY_SIZE);
        return KeyState::Unavailable;
    }
    m_key = stored;
    key = stored;
    return state;
}

std::string CStoreSecretSealer::seal(const std::string& plain)
{
    // Empty text needs no key, and open() returns it unchanged because it has no mark.
    if (plain.empty())
        return plain;
    std::string key;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        std::string problem;
        if (keyNoLock(key, problem) == KeyState::Unavailable)
            throw CDbException("The key of the secret store is not available: " + problem);
    }

    // GCM must not see the same nonce twice under one key, so each call draws a new one.
    std::string nonce(NONCE_SIZE, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&nonce[0]), static_cast<int>(NONCE_SIZE)) != 1)
        throw CDbException("No random nonce");

    CipherContext ctx(EVP_CIPHER_CTX_new());
    std::string cipher(plain.size(), '\0');
    int length = 0;
    int finalLength = 0;
    std::string tag(TAG_SIZE, '\0');
    // The chain stops at the first failure, a null context included. The nonce length has to be
    // set before the key and nonce are given, and the tag exists only after the final step.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_SIZE), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&cipher[0]), &length,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&cipher[0]) + length, &finalLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_SIZE), &tag[0]) == 1;
    if (!ok)
        throw CDbException("Sealing a value failed");
    cipher.resize(static_cast<std::size_t>(length + finalLength));
    return SEAL_MARK + toBase64(nonce + cipher + tag);
}

bool CStoreSecretSealer::open(const std::string& stored, std::string& plain)
{
    if (!isSealed(stored))
    {
        plain = stored;
        return true;
    }
    // Cleared up front, so every failure below leaves the result empty.
    plain.clear();
    std::string bytes;
    // Exactly 28 bytes is accepted here: nonce and tag around an empty cipher text. Anything
    // shorter could not be split below.
    if (!fromBase64(stored.substr(SEAL_MARK.size()), bytes) || bytes.size() < NONCE_SIZE + TAG_SIZE)
        return false;
    std::string key;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        std::string problem;
        if (keyNoLock(key, problem) == KeyState::Unavailable)
            return false;
    }

    // For 48 bytes, the nonce is bytes 0 to 11, the cipher text 12 to 31 and the tag 32 to 47.
    const std::string nonce = bytes.substr(0, NONCE_SIZE);
    const std::string cipher = bytes.substr(NONCE_SIZE, bytes.size() - NONCE_SIZE - TAG_SIZE);
    std::string tag = bytes.substr(bytes.size() - TAG_SIZE);
    std::string out(cipher.size(), '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // Gives the cipher calls a place to write when the cipher text is empty and `out` has no room.
    unsigned char scratch[16];
    // The expected tag must be set before the final step, which succeeds only if it matches. Until
    // then the decrypted bytes are unverified, so they stay in `out` and reach `plain` after the
    // check.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_SIZE), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out.empty() ? scratch : reinterpret_cast<unsigned char*>(&out[0]), &length,
                          reinterpret_cast<const unsigned char*>(cipher.data()),
                          static_cast<int>(cipher.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_SIZE), &tag[0]) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), (out.empty() ? scratch : reinterpret_cast<unsigned char*>(&out[0])) + length,
                            &finalLength) == 1;
    if (!ok)
        return false;
    out.resize(static_cast<std::size_t>(length + finalLength));
    plain.swap(out);
    return true;
}

} // namespace bm_transfers
