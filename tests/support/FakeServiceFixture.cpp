/*
 * GoogleTest builds a new fixture object for each test, so every test gets its own service and
 * freshly added bucket.
 */
#include "tests/support/FakeServiceFixture.h"

namespace bremmel_test
{

void FakeServiceFixture::SetUp()
{
    m_service.start();
    fake_service::Bucket bucket;
    bucket.id = kBucketId;
    bucket.token = kToken;
    bucket.created = 1700000000000ULL;
    m_service.state().addBucket(bucket);
}

void FakeServiceFixture::TearDown()
{
    m_service.stop();
}

} // namespace bremmel_test
