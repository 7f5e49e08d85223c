// The runner's history file under a write that fails halfway (disk full, a
// file size limit): the file must go on holding whole records only, so that
// every record after the outage still decodes.
#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "runner/outputs/history/history_file.h"

namespace {

constexpr std::size_t kRecordBytes = 177;

// A completed round whose record is all `fill`.
runner::RoundEventPtr round_with(unsigned char fill) {
  auto event = std::make_shared<runner::RoundEvent>();
  event->completed = true;
  event->has_record = true;
  event->record.fill(fill);
  return event;
}

TEST(HistoryFile, ARecordCutShortIsTakenBackAndLaterRecordsStayWhole) {
  e2e::TempDir dir;
  const std::string path = dir.file("history.bin");
  std::ostringstream err;
  runner::HistoryFile history(path, err);
  {
    // Room for two records and part of a third.
    e2e::FileSizeLimit limit(2 * kRecordBytes + 100);
    ASSERT_TRUE(limit.active());
    for (unsigned char fill : {1, 2, 3}) history.on_round(round_with(fill));
  }
  history.on_round(round_with(4));

  EXPECT_EQ(history.records_written(), 3);
  EXPECT_EQ(history.records_lost(), 1);
  // Said once when writing failed, once when it worked again.
  EXPECT_NE(err.str().find("cannot write history file " + path), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("history file " + path + " written again; lost 1 record"), std::string::npos) << err.str();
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
  std::ostringstream err;
  runner::HistoryFile(path, err).on_round(round_with(7));
  runner::HistoryFile again(path, err);
  again.on_round(round_with(8));
  EXPECT_EQ(e2e::read_file(path), std::string(kRecordBytes, 7) + std::string(kRecordBytes, 8));
}

}  // namespace
