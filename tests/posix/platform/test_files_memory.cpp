// The Linux files and memory backends as printing uses them: the card file
// opened, measured and read, and the movable zero-filled block it is read
// into.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/memory.h"
#include "tests/support.h"

TEST(FilesAndMemoryTest, OpenSeekReadAndTheZeroFilledBlock) {
  const FilesSeam &files = SystemFiles();
  const MemorySeam &memory = SystemMemory();
  EXPECT_EQ(files.OpenFile(TempPath("missing.txt").c_str()), kNoFile);
  std::string path = TempPath("card.txt");
  WriteFileText(path, "Name: A\r\n");
  FileHandle file = files.OpenFile(path.c_str());
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(files.Seek(file, 0, SEEK_END), 9);
  EXPECT_EQ(files.Seek(file, 0, SEEK_SET), 0);
  void *block = memory.AllocMovable(9 + 10);
  ASSERT_NE(block, nullptr);
  char *text = static_cast<char *>(memory.LockMovable(block));
  EXPECT_EQ(files.Read(file, text, 9 + 4), 9u);   // asks for more than there is
  EXPECT_EQ(std::string(text), "Name: A\r\n");
  for (int i = 9; i < 19; ++i) EXPECT_EQ(text[i], '\0');
  memory.UnlockMovable(block);
  memory.FreeMovable(block);
  files.Close(file);
}
