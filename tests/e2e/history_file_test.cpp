// The runner's history file under a write that fails halfway (disk full, a
// file size limit): the file must go on holding whole records only, so that
// every record after the outage still decodes.
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "runner/history.h"

namespace {

constexpr std::size_t kRecordBytes = 177;

std::vector<unsigned char> record(unsigned char fill) {
  return std::vector<unsigned char>(kRecordBytes, fill);
}

TEST(HistoryFile, ARecordCutShortIsTakenBackAndLaterRecordsStayWhole) {
  e2e::TempDir dir;
  const std::string path = dir.file("history.bin");
  runner::HistoryFile history(path);
  {
    // Room for two records and part of a third.
    e2e::FileSizeLimit limit(2 * kRecordBytes + 100);
    ASSERT_TRUE(limit.active());
    for (unsigned char fill : {1, 2, 3}) history.on_save_history(record(fill).data(), kRecordBytes);
  }
  history.on_save_history(record(4).data(), kRecordBytes);

  EXPECT_EQ(history.records_written(), 3);
  EXPECT_EQ(history.records_lost(), 1);
  const std::string bytes = e2e::read_file(path);
  ASSERT_EQ(bytes.size(), 3 * kRecordBytes);
  const unsigned char fills[] = {1, 2, 4};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bytes.substr(i * kRecordBytes, kRecordBytes), std::string(kRecordBytes, static_cast<char>(fills[i])))
        << "record " << i;
  }
}

TEST(HistoryFile, AppendsToWhatTheFileHeld) {
  e2e::TempDir dir;
  const std::string path = dir.file("history.bin");
  runner::HistoryFile(path).on_save_history(record(7).data(), kRecordBytes);
  runner::HistoryFile again(path);
  again.on_save_history(record(8).data(), kRecordBytes);
  EXPECT_EQ(e2e::read_file(path), std::string(kRecordBytes, 7) + std::string(kRecordBytes, 8));
}

}  // namespace
