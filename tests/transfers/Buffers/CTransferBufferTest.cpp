/*
 * Drives a fixed block of caller-owned memory through commits, and checks that a reference lending
 * such a block hands it back just once. The buffer tests follow one write position: asking for a
 * pointer reports where the next bytes go and how many fit, a commit advances it, and a discard
 * returns it to the start. The reference tests share a manager that records returned buffers, so
 * the count and order of returns can be read after a move or at the end of a scope.
 */
#include "bm-transfers/Buffers/CTransferBuffer.h"
#include "bm-transfers/Buffers/CTransferBufferRef.h"
#include "bm-transfers/Buffers/ITransferBufferManager.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace bm_transfers;

TEST(CTransferBufferTest, WritesBehindCommittedDataUntilFull)
{
    char memory[100];
    CTransferBuffer buffer(memory, 100);
    unsigned long long freeSize = 0;
    EXPECT_EQ(buffer.getPointerForWriting(freeSize), memory);
    EXPECT_EQ(freeSize, 100u);

    buffer.commitData(60);
    EXPECT_EQ(buffer.getPointerForWriting(freeSize), memory + 60);
    EXPECT_EQ(freeSize, 40u);

    buffer.commitData(40);
    EXPECT_EQ(buffer.getCommitedDataSize(), 100u);
    // Preset to 5 to show that a full buffer leaves the out parameter alone: the old count
    // survives, so a caller has to test the pointer before using the size.
    freeSize = 5;
    EXPECT_EQ(buffer.getPointerForWriting(freeSize), nullptr);
    EXPECT_EQ(freeSize, 5u);
    buffer.commitData(0);
    EXPECT_EQ(buffer.getCommitedDataSize(), 100u);

    buffer.discardAllData();
    EXPECT_EQ(buffer.getCommitedDataSize(), 0u);
    EXPECT_EQ(buffer.getPointerForWriting(freeSize), memory);
    EXPECT_EQ(freeSize, 100u);
    EXPECT_EQ(buffer.getRawPointer(), memory);
    EXPECT_EQ(buffer.getSize(), 100u);
}

TEST(CTransferBufferTest, CommitPastTheEndThrowsAndKeepsTheData)
{
    char memory[100];
    CTransferBuffer buffer(memory, 100);
    buffer.commitData(100);
    try
    {
        buffer.commitData(1);
        FAIL() << "no overflow reported";
    }
    catch (const CTransferBuffer::CBufferOverflowException& e)
    {
        EXPECT_STREQ(e.what(), "Buffer overflow. Actual buffer size: 100, committed size: 101");
    }
    EXPECT_EQ(buffer.getCommitedDataSize(), 100u);

    buffer.discardAllData();
    buffer.commitData(30);
    // 30 + 71 = 101 is one past the end. The commit is rejected as a whole; the 70 bytes that
    // would still fit are not taken.
    EXPECT_THROW(buffer.commitData(71), CTransferBuffer::CBufferOverflowException);
    EXPECT_EQ(buffer.getCommitedDataSize(), 30u);
}

namespace
{

// Counts what comes back; lends nothing itself.
class CountingManager : public ITransferBufferManager
{
public:
    void allocateMemoryPool(unsigned long long) override {}
    void deallocateMemoryPool() override {}
    bool isAllocated() override { return true; }
    // Lending throws, because the tests below build their references directly from a manager and a
    // buffer.
    CTransferBufferRef getBufferRef(unsigned long long) override { throw CInsufficientMemoryException(); }
    CTransferBuffer& getBuffer(unsigned long long) override { throw CInsufficientMemoryException(); }
    void releaseBuffer(CTransferBuffer& buffer) override { released.push_back(&buffer); }
    void updateTransferSpeed(unsigned long long) override {}

    std::vector<CTransferBuffer*> released;
};

} // namespace

TEST(CTransferBufferRefTest, OnlyTheLastHolderGivesTheBufferBack)
{
    CountingManager manager;
    char memory[8];
    CTransferBuffer buffer(memory, 8);
    {
        CTransferBufferRef first(&manager, buffer);
        EXPECT_EQ(first->getRawPointer(), memory);
        {
            CTransferBufferRef second(std::move(first));
            EXPECT_EQ(&second.get(), &buffer);
            EXPECT_TRUE(manager.released.empty());
        }
        // The moved-from holder is still in scope here, so this entry comes from the second one.
        // The count must stay at 1 when the first ends too.
        ASSERT_EQ(manager.released.size(), 1u);
        EXPECT_EQ(manager.released[0], &buffer);
    }
    EXPECT_EQ(manager.released.size(), 1u);
}

TEST(CTransferBufferRefTest, MoveAssignmentGivesBackTheBufferItHeld)
{
    CountingManager manager;
    char a[4], b[4];
    CTransferBuffer bufferA(a, 4), bufferB(b, 4);
    {
        CTransferBufferRef holder(&manager, bufferA);
        // The temporary holds bufferB. Assigning it returns bufferA, and the emptied temporary
        // must return nothing when it dies, hence one entry and not two.
        holder = CTransferBufferRef(&manager, bufferB);
        ASSERT_EQ(manager.released.size(), 1u);
        EXPECT_EQ(manager.released[0], &bufferA);
        EXPECT_EQ(holder->getRawPointer(), b);
    }
    ASSERT_EQ(manager.released.size(), 2u);
    EXPECT_EQ(manager.released[1], &bufferB);
}
