#pragma once

#include "Porting/IOSResource.h"

namespace bm_transfers
{

// A bookmark URL resolved, at construction, into a security-scoped file URL.
class COSResourceMac : public IOSResource
{
public:
    explicit COSResourceMac(const std::string& url);

    void acquire() override;
    void release() override;
    void getUrl(std::string& url) override;

private:
    // The resolved file URL; empty when the text was no bookmark URL or did not resolve.
    std::string m_url;
    bool m_resolved = false;
};

} // namespace bm_transfers
