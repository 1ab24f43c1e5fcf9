// Host file operations behind the variables file.
#include "VariableFileIo.h"

#include "VariableFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Host::Runtime {
namespace {

// Reads the variables file whole, replaces it through a temporary file and moves a damaged one out
// of the way, using POSIX calls that report failure through errno. Messages that quote errno are
// built before any clean-up close or unlink, since those calls can change it. Replacement depends
// on its order: write, sync, close, rename, then sync the folder, so the real name does not point
// at half-written contents.
std::string Failure(const std::string &What, const std::string &Path) {
  return What + " " + Path + ": " + std::strerror(errno);
}

// "vars" gives ".", "/vars" gives "/" and "/a/vars" gives "/a". Without the middle case the root
// would come out as an empty path.
std::string FolderOf(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) {
    return ".";
  }
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

const char *FileKind(mode_t Mode) {
  if (S_ISDIR(Mode)) {
    return "a folder";
  }
  if (S_ISFIFO(Mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(Mode)) {
    return "a character device";
  }
  if (S_ISBLK(Mode)) {
    return "a block device";
  }
  if (S_ISSOCK(Mode)) {
    return "a socket";
  }
  return "not a file";
}

bool WriteAll(int Fd, const UINT8 *Data, size_t Size) {
  while (Size > 0) {
    // A write may take fewer bytes than asked, so the loop carries on from where it stopped. An
    // interrupted call is simply repeated.
    ssize_t Done = write(Fd, Data, Size);
    if (Done < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    Data += Done;
    Size -= (size_t)Done;
  }
  return true;
}

}  // namespace

ReadOutcome VariableFileReadAll(const std::string &Path, std::vector<UINT8> &Bytes,
                                std::string &Problem) {
  Bytes.clear();
  // Without blocking: opening a FIFO for reading waits for a writer, maybe
  // for ever, before its type can be looked at.
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (Fd < 0) {
    if (errno == ENOENT) {
      return ReadOutcome::Missing;
    }
    Problem = Failure("cannot open the variables file", Path);
    return ReadOutcome::Failed;
  }
  struct stat Info {};
  // Asks the open descriptor, not the path, so the type and size belong to the very file being
  // read even if the path is renamed meanwhile.
  if (fstat(Fd, &Info) != 0) {
    Problem = Failure("cannot look at the variables file", Path);
    close(Fd);
    return ReadOutcome::Failed;
  }
  if (!S_ISREG(Info.st_mode)) {
    close(Fd);
    Problem = "the variables file " + Path + " is not a regular file (" + FileKind(Info.st_mode) +
              "); name a file, or a path where one can be made";
    return ReadOutcome::Failed;
  }
  if ((unsigned long long)Info.st_size > kVariableFileMaxSize) {
    close(Fd);
    Problem = "the variables file " + Path + " is too large to be one (" +
              std::to_string((long long)Info.st_size) + " bytes)";
    return ReadOutcome::Failed;
  }
  // Read to the end rather than trusting the size: the file may change.
  UINT8 Chunk[65536];
  for (;;) {
    ssize_t Got = read(Fd, Chunk, sizeof(Chunk));
    if (Got < 0) {
      if (errno == EINTR) {
        continue;
      }
      Problem = Failure("cannot read the variables file", Path);
      close(Fd);
      return ReadOutcome::Failed;
    }
    // Zero means end of file. An empty file therefore counts as Read with no bytes, and the parser
    // is what rejects it.
    if (Got == 0) {
      break;
    }
    // Repeats the size limit on what was really read, because the file may have grown since fstat.
    if (Bytes.size() + (size_t)Got > kVariableFileMaxSize) {
      close(Fd);
      Problem = "the variables file " + Path + " is too large to be one";
      return ReadOutcome::Failed;
    }
    Bytes.insert(Bytes.end(), Chunk, Chunk + Got);
  }
  close(Fd);
  // Only this outcome makes Bytes a whole file; a failed read can leave earlier chunks in it.
  return ReadOutcome::Read;
}

bool VariableFileReplace(const std::string &Given, const std::vector<UINT8> &Bytes,
                         std::string &Problem) {
  // Through a link the file it names is replaced, and the link stays; the
  // new file keeps the old one's permissions.
  std::string Path = Given;
  // When the file does not exist yet realpath fails and the given path is used as it stands. Its
  // result is allocated with malloc, hence free.
  if (char *Real = realpath(Given.c_str(), nullptr)) {
    Path = Real;
    std::free(Real);
  }
  mode_t Mode = 0644;
  struct stat Old {};
  if (stat(Path.c_str(), &Old) == 0) {
    Mode = Old.st_mode & 07777;
  }
  // Kept in the same folder because rename cannot cross file systems. The process ID keeps two
  // running processes from sharing one temporary file.
  std::string Temporary = Path + ".tmp." + std::to_string((long)getpid());
  int Fd = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Fd < 0) {
    Problem = Failure("cannot create", Temporary);
    return false;
  }
  // fchmod sets the exact mode, which the umask would otherwise trim. The sync must come before
  // the rename, or a crash could leave the real name on a file whose data never reached the disk.
  if (fchmod(Fd, Mode) != 0 || !WriteAll(Fd, Bytes.data(), Bytes.size()) || fsync(Fd) != 0) {
    Problem = Failure("cannot write", Temporary);
    close(Fd);
    unlink(Temporary.c_str());
    return false;
  }
  // close can still report a delayed write error, so the old file is not replaced until it
  // succeeds.
  if (close(Fd) != 0) {
    Problem = Failure("cannot write", Temporary);
    unlink(Temporary.c_str());
    return false;
  }
  if (rename(Temporary.c_str(), Path.c_str()) != 0) {
    Problem = Failure("cannot replace", Path);
    unlink(Temporary.c_str());
    return false;
  }
  // The rename itself is durable only once the folder is synced.
  int Folder = open(FolderOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file already has its name by now, so the result is true whatever happens here.
  if (Folder >= 0) {
    fsync(Folder);
    close(Folder);
  }
  return true;
}

bool VariableFileSetAside(const std::string &Path, std::string &Moved, std::string &Problem) {
  // Tries .damaged, then .damaged.1 up to .damaged.999.
  for (unsigned Attempt = 0; Attempt < 1000; Attempt++) {
    std::string Candidate = Path + ".damaged";
    if (Attempt > 0) {
      Candidate += "." + std::to_string(Attempt);
    }
    // Both refuse an existing name, where rename() would replace it; not
    // every file system offers the first.
    int Done = renameat2(AT_FDCWD, Path.c_str(), AT_FDCWD, Candidate.c_str(), RENAME_NOREPLACE);
    // link gives the file a second name and unlink drops the first. If the unlink fails, the new
    // name is removed again so the file keeps only its old one.
    if (Done != 0 && (errno == EINVAL || errno == ENOSYS)) {
      Done = link(Path.c_str(), Candidate.c_str());
      if (Done == 0 && unlink(Path.c_str()) != 0) {
        Problem = Failure("cannot move the damaged variables file", Path);
        unlink(Candidate.c_str());
        return false;
      }
    }
    if (Done == 0) {
      Moved = Candidate;
      return true;
    }
    // Only a taken name is worth another attempt; other errors end the search at once.
    if (errno != EEXIST) {
      Problem = Failure("cannot keep the damaged variables file as " + Candidate + " from", Path);
      return false;
    }
  }
  Problem = "cannot find a free name to keep the damaged variables file " + Path;
  return false;
}

}  // namespace Host::Runtime
