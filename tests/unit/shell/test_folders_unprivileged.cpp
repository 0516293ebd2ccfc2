// A folder the current user may not write to, for real: as root (CI) the check runs in
// a child that has dropped to an unprivileged user id.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/folders.h"
#include "support/temp_tree.h"

TEST(DirGravavel, DeniedForAnUnprivilegedUser) {
  testsupport::TempTree t;
  std::filesystem::path dir = t / "locked";
  std::filesystem::create_directory(dir);
  ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  std::string d = dir.string();

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    auto r = shell::dir_gravavel(d);
    _exit(!r.ok() && r.error() == "Sem permissão para gravar nessa pasta." ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  chmod(dir.c_str(), 0755);
}
