#pragma once

#include "tools/fake-service/FakeService.h"

#include <gtest/gtest.h>

#include <string>

namespace bremmel_test
{

// Starts the service double on an ephemeral port of 127.0.0.1 with one bucket that accepts uploads,
// and stops it after the test.
class FakeServiceFixture : public ::testing::Test
{
protected:
    static constexpr const char* kBucketId = "bucket-1";
    static constexpr const char* kToken = "token-1";

    void SetUp() override;
    void TearDown() override;

    fake_service::FakeService& service() { return m_service; }
    std::string baseUrl() const { return m_service.baseUrl(); }

private:
    fake_service::FakeService m_service;
};

} // namespace bremmel_test
