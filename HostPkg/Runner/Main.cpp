// tessel-run: assembles a machine on the host platform and starts one image
// in it, as the firmware's boot manager would.
//
//   tessel-run IMAGE [options] [-- LOAD OPTIONS...]
//
// The exit code is the image's return status: 0 for success, otherwise its
// low 8 bits (at least 1). Runs that end otherwise use the codes of
// Host/Platform.h.
#include <Host/BlockDevice.h>
#include <Host/Console.h>
#include <Host/Core.h>
#include <Host/HandOff.h>
#include <Host/Hii.h>
#include <Host/Images.h>
#include <Host/Machine.h>
#include <Host/Network.h>
#include <Host/Pci.h>
#include <Host/Serial.h>
#include <Host/Platform.h>
#include <Host/Runtime.h>
#include <Host/Services.h>
#include <Host/Smbios.h>
#include <Host/Storage.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/ManagedNetwork.h>
#include <Guid/Guids.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Dpc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kUsage =
    "usage: tessel-run IMAGE [options] [-- LOAD OPTIONS...]\n"
    "\n"
    "  --fs DIR[,ro][,size=BYTES][,label=TEXT]\n"
    "                        a host folder as a simple file system (repeatable): read-only,\n"
    "                        of a fixed size, with a label\n"
    "  --fs-on BUS DIR       a host folder on a disk of another bus: sata, scsi, usb, or\n"
    "                        a CD-ROM's boot image (cdrom); added after the --fs folders\n"
    "  --fs-read-fails NAME  reads of files named NAME answer a device error\n"
    "  --disk FILE[,ro][,usb][,align=N]\n"
    "                        an image file as a block device (repeatable): read-only,\n"
    "                        a removable USB disk, buffers aligned to N bytes\n"
    "  --tap IFNAME          the TAP device IFNAME of this network namespace as a NIC\n"
    "  --nic                 a NIC on a link to nobody (repeatable), for runs without a network\n"
    "  --pci FILE            PCI functions from a configuration-space dump (repeatable):\n"
    "                        each function's line, then rows of hexadecimal bytes\n"
    "  --serial PATH         a host terminal (such as a pseudo-terminal) as a serial port\n"
    "                        (repeatable)\n"
    "  --vars FILE           keep non-volatile variables in FILE between runs\n"
    "  --vars-fault store-full|write-fails|list-fails\n"
    "                        the variable store fails so from the start\n"
    "  --vars-fail NAME      every change of the variable NAME fails (EFI_DEVICE_ERROR)\n"
    "  --replace-damaged-vars\n"
    "                        when FILE is damaged, keep it as FILE.damaged and start empty\n"
    "  --keys TEXT           scripted keys (\\r Enter, \\e Esc, ^C Ctrl-C, \\{up} ...)\n"
    "  --smbios FILE         SMBIOS tables from a `dmidecode --dump-bin` file\n"
    "  --screen FILE         append the screen to FILE at each \\{snap} of the keys\n"
    "  --screen-attr         each snapshot also lists the cells (row:column runs) whose\n"
    "                        attribute is not the console's current one\n"
    "  --no-input-ex         console input without the input-ex protocol\n"
    "  --pointer RX,RY       a simple pointer on the console input with RX,RY counts per\n"
    "                        millimetre, moved by \\{pointer DX DY L R} in the keys\n"
    "  --no-pi-tables        no HOB list, no DXE services table and no HII configuration\n"
    "                        routing, as UEFI firmware may be\n"
    "  --memory-map FILE     the memory map GetMemoryMap reports (lines TYPE START PAGES ATTR,\n"
    "                        \"stride N\", \"version N\")\n"
    "  --modes LIST          text modes, such as 80x25,80x50,100x31 (0x0: not offered,\n"
    "                        80x50!: offered, but cannot be set)\n"
    "  --lang TAG            sets \"PlatformLang\" (such as en-US or fr-FR)\n"
    "  --virtual-time        timers and stalls take no real time\n"
    "  --rtc YYYY-MM-DDTHH:MM:SS[,ZONE[,DAYLIGHT]]\n"
    "                        the real-time clock starts there and runs with the\n"
    "                        platform's clock; ZONE in minutes or 2047 (local)\n"
    "  --rtc-fault get|set   GetTime or SetTime answers EFI_DEVICE_ERROR\n"
    "  --os-indications-supported N\n"
    "                        the firmware's OsIndicationsSupported (bit 0: it can\n"
    "                        stop in its setup screen on the next boot)\n"
    "  --report-images       after the image returns, print how many images are\n"
    "                        still loaded (drivers stay; what refused to run must not)\n"
    "  --reset-record FILE   ResetSystem writes its type, status and data to FILE\n"
    "  --untrusted NAME      the security check refuses image files named NAME\n"
    "                        (loaded, then EFI_SECURITY_VIOLATION; repeatable)\n"
    "  --debug FILE          write the debug port's text to FILE\n"
    "  --assert stop|return  what an assertion does (default stop)\n"
    "  --firmware-vendor TEXT\n"
    "  --firmware-revision N\n"
    "  --uefi-revision MAJOR.MINOR   system table revision (default 2.70)\n"
    "  --hob-list FILE       the HOB list the early phase handed over (a QEMU boot's dump)\n"
    "  --fv-file GUID=FILE   FILE as the raw section of file GUID of a firmware volume\n"
    "                        (repeatable); drivers come from that volume\n"
    "  --driver NAME|FILE    start a driver image before the image, and keep it\n"
    "                        (repeatable, in order); a bare module name is that module\n"
    "                        of the image's build, found beside the image\n"
    "\n"
    "The words after -- are the image's load options, after its own file name.\n";

// ParseArguments fills this and main applies it. Many strings are kept as typed and only parsed
// when their component is set up, so a bad --modes or --pointer is reported after the platform has
// started. For most of the strings, empty means the option was not given.
struct RunOptions {
  std::string Image;
  std::vector<std::string> Folders;
  std::string UnreadableName;
  // --fs-on, added after the --fs folders.
  std::vector<std::pair<Host::Storage::FolderBus, std::string>> FoldersOn;
  std::vector<std::string> Disks;
  std::vector<std::string> Taps;
  // A count is enough, because main derives each NIC's address and PCI device number from its
  // index.
  UINT32 QuietNics = 0;
  std::vector<std::string> PciDumps;
  std::vector<std::string> SerialPorts;
  std::string VarsFile;
  std::string SmbiosFile;
  bool ReplaceDamagedVars = false;
  std::string VarsFault;
  std::string VarsFailingName;
  std::string Keys;
  // Kept apart from Keys so that an empty key script still counts as given.
  bool KeysGiven = false;
  std::string ScreenFile;
  bool ScreenAttr = false;
  std::string Pointer;
  bool InputEx = true;
  std::string Modes;
  std::string MemoryMapFile;
  std::string Language;
  bool VirtualTime = false;
  std::string Rtc;
  std::string RtcFault;
  std::vector<std::string> Untrusted;
  std::string ResetRecord;
  bool ReportImages = false;
  // Zero is a valid set of bits, so the value alone cannot tell whether the option was used.
  bool OsIndicationsGiven = false;
  UINT64 OsIndicationsSupported = 0;
  std::string DebugFile;
  bool AssertReturns = false;
  // The parser writes straight into this member, which goes to StartPlatform before any other
  // component is configured.
  Host::PlatformOptions Platform;
  std::vector<std::string> LoadWords;
  std::string HobListFile;
  std::vector<std::string> VolumeFiles;
  std::vector<std::string> Drivers;
};

// Prints the message and the whole usage text, then ends with code 2. The flush has to come first,
// since _exit does not flush stdio buffers.
[[noreturn]] void UsageError(const std::string &Message) {
  std::fprintf(stderr, "tessel-run: %s\n\n%s", Message.c_str(), kUsage);
  std::fflush(stderr);
  // Some options are read only once the platform holds its records; like
  // every other ending, leave without running destructors.
  _exit(2);
}

// Encodes each 16-bit unit as a character of its own, without joining surrogate pairs, which
// matches UCS-2 screen text. One unit gives one to three bytes.
std::string Ucs2ToUtf8(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    if (C < 0x80) {
      Out += (char)C;
    } else if (C < 0x800) {
      // U+00E9 becomes C3 A9: the top bits 0xE9 >> 6 = 3 go into the lead byte, the low six bits
      // 0x29 into the second.
      Out += (char)(0xC0 | (C >> 6));
      Out += (char)(0x80 | (C & 0x3F));
    } else {
      // U+2500 becomes E2 94 80: 4 bits, then 6, then 6.
      Out += (char)(0xE0 | (C >> 12));
      Out += (char)(0x80 | ((C >> 6) & 0x3F));
      Out += (char)(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

// The cells drawn in another attribute than the console's current one, as
// " ROW:COLUMN" or " ROW:FIRST-LAST" runs (1-based), so a snapshot shows
// highlights without spelling out every colour.
std::string AttributeRuns() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Host::Console::ConOut();
  UINTN Columns = 0;
  UINTN Rows = 0;
  // Without a console, a mode record or a known screen size there is nothing to scan, and the
  // snapshot gets an empty list of runs.
  if (Out == nullptr || Out->Mode == nullptr || EFI_ERROR(Out->QueryMode(Out, (UINTN)Out->Mode->Mode, &Columns, &Rows))) {
    return std::string();
  }
  // The baseline is the attribute set at the moment of the snapshot, so the same screen can give
  // other runs after the image changes its current colour.
  const UINT8 Normal = (UINT8)Out->Mode->Attribute;
  std::string Runs;
  for (UINTN Row = 0; Row < Rows; Row++) {
    for (UINTN Column = 0; Column < Columns; Column++) {
      if (Host::Console::CellAttribute(Host::Console::Screen::ConOut, Column, Row) == Normal) {
        continue;
      }
      UINTN Last = Column;
      // Extends the run while cells differ from Normal, not while they equal each other, so two
      // adjacent highlights of different colours form one run. Zero-based columns 4 to 9 of row 2
      // print as 3:5-10.
      while (Last + 1 < Columns && Host::Console::CellAttribute(Host::Console::Screen::ConOut, Last + 1, Row) != Normal) {
        Last++;
      }
      Runs += " " + std::to_string(Row + 1) + ":" + std::to_string(Column + 1);
      if (Last != Column) {
        Runs += "-" + std::to_string(Last + 1);
      }
      // Continues from the end of the run; the loop's own increment then moves to the cell after
      // it.
      Column = Last;
    }
  }
  return Runs;
}

std::u16string Utf8ToUcs2(const std::string &Text) {
  // Characters outside the BMP cannot be held in UCS-2; they become U+FFFD.
  std::u16string Out;
  // Each round consumes at least one byte, so malformed input cannot stall the loop. A stray
  // continuation byte, or a sequence cut off by the end of the text, gives U+FFFD for its first
  // byte and decoding resumes at the next.
  for (size_t I = 0; I < Text.size();) {
    unsigned char C = (unsigned char)Text[I];
    uint32_t Code = 0xFFFD;
    size_t Length = 1;
    if (C < 0x80) {
      Code = C;
    } else if ((C & 0xE0) == 0xC0 && I + 1 < Text.size()) {
      // C3 A9 gives (3 << 6) | 0x29 = 0xE9. The length test in the condition above keeps the index
      // of the second byte inside the text.
      Code = ((C & 0x1F) << 6) | (Text[I + 1] & 0x3F);
      Length = 2;
    } else if ((C & 0xF0) == 0xE0 && I + 2 < Text.size()) {
      Code = ((C & 0x0F) << 12) | ((Text[I + 1] & 0x3F) << 6) | (Text[I + 2] & 0x3F);
      Length = 3;
    } else if ((C & 0xF8) == 0xF0 && I + 3 < Text.size()) {
      // Code keeps its preset U+FFFD, and the length of 4 skips the whole sequence, so one
      // character outside the BMP yields one replacement and not four.
      Length = 4;
    }
    Out.push_back(Code > 0xFFFF ? u'\uFFFD' : (char16_t)Code);
    I += Length;
  }
  return Out;
}

bool ParseNumber(const std::string &Text, unsigned long long &Value) {
  if (Text.empty()) {
    return false;
  }
  char *End = nullptr;
  // Base 0 lets the prefix choose the base: 16, 0x10 and 020 all give sixteen. Any text left after
  // the number makes the parse fail, and Value has been written even then, so callers must test
  // the result first.
  Value = std::strtoull(Text.c_str(), &End, 0);
  return End != nullptr && *End == '\0';
}

// Makes one pass over the words. Repeatable options append to their lists in the order given,
// while a repeated single option overwrites the earlier value. The image name may stand before,
// between or after the options.
RunOptions ParseArguments(int Argc, char **Argv) {
  RunOptions Options;
  int I = 1;
  auto Value = [&](const char *Name) -> std::string {
    if (I + 1 >= Argc) {
      UsageError(std::string(Name) + " needs a value");
    }
    return Argv[++I];
  };
  for (; I < Argc; I++) {
    std::string Arg = Argv[I];
    if (Arg == "--") {
      // Everything from here on belongs to the image, including words that begin with a dash. The
      // inner loop uses up the arguments, and the break leaves the outer one.
      for (I++; I < Argc; I++) {
        Options.LoadWords.push_back(Argv[I]);
      }
      break;
    }
    if (Arg == "--help" || Arg == "-h") {
      std::fputs(kUsage, stdout);
      // Nothing of the platform has been started yet, so an ordinary exit, which also flushes
      // stdout, will do here.
      std::exit(0);
    } else if (Arg == "--fs-read-fails") {
      Options.UnreadableName = Value("--fs-read-fails");
    } else if (Arg == "--fs") {
      Options.Folders.push_back(Value("--fs"));
    } else if (Arg == "--fs-on") {
      Host::Storage::FolderBus Bus;
      // This option takes two words through two calls of Value. They must stay separate statements
      // in this order, as each call moves I: first the bus, then the folder.
      if (!Host::Storage::FolderBusFromName(Value("--fs-on"), Bus)) {
        UsageError("--fs-on takes sata, scsi, usb or cdrom, then a folder");
      }
      Options.FoldersOn.emplace_back(Bus, Value("--fs-on"));
    } else if (Arg == "--rtc") {
      Options.Rtc = Value("--rtc");
    } else if (Arg == "--rtc-fault") {
      Options.RtcFault = Value("--rtc-fault");
      if (Options.RtcFault != "get" && Options.RtcFault != "set") {
        UsageError("--rtc-fault takes get or set");
      }
    } else if (Arg == "--os-indications-supported") {
      unsigned long long Bits;
      if (!ParseNumber(Value("--os-indications-supported"), Bits)) {
        UsageError("--os-indications-supported takes a number");
      }
      // The flag is set along with the number, so an explicit 0 is still published by main.
      Options.OsIndicationsSupported = Bits;
      Options.OsIndicationsGiven = true;
    } else if (Arg == "--report-images") {
      Options.ReportImages = true;
    } else if (Arg == "--reset-record") {
      Options.ResetRecord = Value("--reset-record");
    } else if (Arg == "--untrusted") {
      Options.Untrusted.push_back(Value("--untrusted"));
    } else if (Arg == "--disk") {
      Options.Disks.push_back(Value("--disk"));
    } else if (Arg == "--tap") {
      Options.Taps.push_back(Value("--tap"));
    } else if (Arg == "--nic") {
      Options.QuietNics++;
    } else if (Arg == "--pci") {
      Options.PciDumps.push_back(Value("--pci"));
    } else if (Arg == "--serial") {
      Options.SerialPorts.push_back(Value("--serial"));
    } else if (Arg == "--vars") {
      Options.VarsFile = Value("--vars");
    } else if (Arg == "--vars-fault") {
      Options.VarsFault = Value("--vars-fault");
    } else if (Arg == "--smbios") {
      Options.SmbiosFile = Value("--smbios");
    } else if (Arg == "--vars-fail") {
      Options.VarsFailingName = Value("--vars-fail");
    } else if (Arg == "--replace-damaged-vars") {
      Options.ReplaceDamagedVars = true;
    } else if (Arg == "--keys") {
      Options.Keys = Value("--keys");
      Options.KeysGiven = true;
    } else if (Arg == "--screen") {
      Options.ScreenFile = Value("--screen");
    } else if (Arg == "--screen-attr") {
      Options.ScreenAttr = true;
    } else if (Arg == "--pointer") {
      Options.Pointer = Value("--pointer");
    } else if (Arg == "--no-input-ex") {
      Options.InputEx = false;
    } else if (Arg == "--no-pi-tables") {
      Options.Platform.PiTables = false;
    } else if (Arg == "--memory-map") {
      Options.MemoryMapFile = Value("--memory-map");
    } else if (Arg == "--modes") {
      Options.Modes = Value("--modes");
    } else if (Arg == "--lang") {
      Options.Language = Value("--lang");
    } else if (Arg == "--hob-list") {
      Options.HobListFile = Value("--hob-list");
    } else if (Arg == "--fv-file") {
      Options.VolumeFiles.push_back(Value("--fv-file"));
    } else if (Arg == "--driver") {
      Options.Drivers.push_back(Value("--driver"));
    } else if (Arg == "--virtual-time") {
      Options.VirtualTime = true;
    } else if (Arg == "--debug") {
      Options.DebugFile = Value("--debug");
    } else if (Arg == "--assert") {
      std::string Mode = Value("--assert");
      // Checked here because the line below turns the word into a flag, and a misspelt word would
      // otherwise quietly mean stop.
      if (Mode != "stop" && Mode != "return") {
        UsageError("--assert takes stop or return");
      }
      Options.AssertReturns = Mode == "return";
    } else if (Arg == "--firmware-vendor") {
      Options.Platform.FirmwareVendor = Utf8ToUcs2(Value("--firmware-vendor"));
    } else if (Arg == "--firmware-revision") {
      unsigned long long Revision;
      // The number is parsed in 64 bits, so the range has to be tested before the cast, which
      // would drop the upper half without notice.
      if (!ParseNumber(Value("--firmware-revision"), Revision) || Revision > 0xFFFFFFFFULL) {
        UsageError("--firmware-revision takes a 32-bit number");
      }
      Options.Platform.FirmwareRevision = (UINT32)Revision;
    } else if (Arg == "--uefi-revision") {
      std::string Text = Value("--uefi-revision");
      unsigned Major = 0, Minor = 0;
      char Extra = 0;
      // Two conversions are wanted, and a third means that text followed the minor number. Both
      // halves must fit 16 bits because they share one 32-bit field.
      if (std::sscanf(Text.c_str(), "%u.%u%c", &Major, &Minor, &Extra) != 2 || Major > 0xFFFF ||
          Minor > 0xFFFF) {
        UsageError("--uefi-revision takes MAJOR.MINOR, such as 2.70");
      }
      // The major number goes in the upper half: 2.70 gives (2 << 16) | 70 = 0x00020046. The minor
      // number is taken as written, so 2.7 gives a minor of 7 and not 70.
      Options.Platform.SystemTableRevision = (Major << 16) | Minor;
    } else if (!Arg.empty() && Arg[0] == '-') {
      // After the known options, so only unknown words with a leading dash arrive here. An image
      // whose name begins with a dash needs a path in front, such as ./-name.
      UsageError("unknown option " + Arg);
    } else if (Options.Image.empty()) {
      Options.Image = Arg;
    } else {
      UsageError("more than one image given (" + Options.Image + ", " + Arg + ")");
    }
  }
  if (Options.Image.empty()) {
    UsageError("no image given");
  }
  return Options;
}

// The image's own file name, then its words; a word with a blank (or an
// empty one) is quoted so the image splits it back as it was given.
std::u16string LoadOptionsText(const RunOptions &Options) {
  // For the image out/App.efi and the words a b (one word), an empty one and c, the line reads
  // App.efi "a b" "" c. The folder is left out, so the text does not depend on where the image
  // lies on the host.
  std::string Name = Options.Image;
  size_t Slash = Name.find_last_of('/');
  if (Slash != std::string::npos) {
    Name = Name.substr(Slash + 1);
  }
  std::string Line = Name;
  for (const std::string &Word : Options.LoadWords) {
    Line += ' ';
    if (Word.empty() || Word.find(' ') != std::string::npos) {
      Line += '"' + Word + '"';
    } else {
      Line += Word;
    }
  }
  return Utf8ToUcs2(Line);
}

int ExitCodeOf(EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) {
    return 0;
  }
  // Keeps the low byte, so the error bit at the top is lost: EFI_NOT_FOUND ends as 14. A status
  // such as 0x100 has a low byte of 0 and would look like success to a shell, so it becomes 1.
  int Code = (int)(Status & 0xFF);
  return Code == 0 ? 1 : Code;
}

// At a terminal, shows why the variables file cannot be used and asks
// whether to keep it aside and start with no variables.
bool AskToReplaceVariables(const std::string &Problem) {
  // Both ends must be a terminal: stderr to show the question and stdin to answer it. A script or
  // a pipeline gets false at once instead of waiting for input.
  if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) {
    return false;
  }
  std::fprintf(stderr, "tessel-run: %s\nKeep that file aside (as FILE.damaged) and start with no "
                       "variables? [y/N] ",
               Problem.c_str());
  std::fflush(stderr);
  char Answer[16] = {};
  if (std::fgets(Answer, sizeof(Answer), stdin) == nullptr) {
    return false;
  }
  // Only the first character counts, so yes works like y. A bare Enter, end of input or anything
  // else leaves the file alone.
  return Answer[0] == 'y' || Answer[0] == 'Y';
}

// Only a regular file can be set aside in favour of an empty store; a
// folder, a FIFO or a device is simply refused.
bool IsRegularFile(const std::string &Path) {
  // stat follows symbolic links, so a link to a regular file passes. A path that cannot be
  // examined gives false, and main then fails without asking.
  struct stat Info {};
  return stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

// A driver word with a folder or an image's extension is a file; a bare
// module name is that module in the main image's build, which keeps its
// images in one folder with one extension.
std::string DriverFile(const std::string &Word, const std::string &Image) {
  auto EndsWith = [](const std::string &Text, const char *Tail) {
    size_t Length = std::strlen(Tail);
    return Text.size() >= Length && Text.compare(Text.size() - Length, Length, Tail) == 0;
  };
  // A word that names a file is returned untouched and so is relative to the current folder, not
  // to the image's.
  if (Word.find('/') != std::string::npos || EndsWith(Word, ".so") || EndsWith(Word, ".efi")) {
    return Word;
  }
  // With the image build/App.so, the word NetDxe becomes build/NetDxe.so. An image given without a
  // folder leaves the driver without one too.
  size_t Slash = Image.find_last_of('/');
  std::string Folder = Slash == std::string::npos ? std::string() : Image.substr(0, Slash + 1);
  size_t Dot = Image.find_last_of('.');
  // A dot counts only after the last slash. In out.d/App the dot belongs to the folder, so the
  // extension is empty and the module is sought as out.d/NetDxe, for example.
  std::string Extension =
      Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash) ? std::string() : Image.substr(Dot);
  return Folder + Word + Extension;
}

// Through EndRun, like every other ending: once the console is up the
// terminal is raw and drawn on, and only the end-of-run functions give it back.
[[noreturn]] void SetupFailed(const std::string &What) {
  Host::EndRun(Host::kExitPlatformError, What.c_str());
}

// The hand-off of the phase before, then the drivers, which come from the
// firmware volume when there is one.
void StartDrivers(const RunOptions &Options) {
  std::string Problem;
  // The HOB list and the volume are installed before the first driver is loaded, because a driver
  // may look for either at its entry point. Each loader is called only if its option was given,
  // and a failure ends the run.
  if (!Options.HobListFile.empty() && !Host::HandOff::LoadHobListFile(Options.HobListFile, Problem)) {
    SetupFailed(Problem);
  }
  for (const std::string &File : Options.VolumeFiles) {
    if (!Host::HandOff::AddVolumeFile(File, Problem)) {
      SetupFailed(Problem);
    }
  }
  // Firmware has its deferred-call service resident before any driver:
  // network drivers find it at entry whether or not there is a NIC.
  Host::Core::OfferOnDemand(gEfiDpcProtocolGuid, Host::Network::InstallDpc);
  // Each driver is started before the next is loaded, so a driver can rely on protocols that the
  // ones before it on the command line installed.
  for (const std::string &Word : Options.Drivers) {
    std::string Driver = DriverFile(Word, Options.Image);
    EFI_HANDLE Handle = nullptr;
    EFI_STATUS Status = Host::Images::LoadFromFile(Driver, &Handle);
    // A load can report an error and still hand back an image, as a security refusal does; for a
    // driver, either an error or a missing handle ends the run.
    if (EFI_ERROR(Status) || Handle == nullptr) {
      SetupFailed("cannot load the driver " + Driver + ": " + Host::Images::LastLoadProblem());
    }
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    EFI_GUID LoadedGuid = gEfiLoadedImageProtocolGuid;
    // This must happen between loading and starting: the entry point may read DeviceHandle to find
    // the volume it came from and fetch sections through it. Without --fv-file the handle stays as
    // the loader left it.
    if (Host::HandOff::VolumeHandle() != nullptr &&
        Host::Bs::HandleProtocol(Handle, &LoadedGuid, (VOID **)&Loaded) == EFI_SUCCESS) {
      Loaded->DeviceHandle = Host::HandOff::VolumeHandle();
    }
    Status = Host::Bs::StartImage(Handle, nullptr, nullptr);
    if (EFI_ERROR(Status)) {
      // The longest text needs 29 bytes: 11 up to and including 0x, 16 digits, the closing
      // parenthesis and the terminator.
      char Code[32];
      std::snprintf(Code, sizeof(Code), " (status 0x%llx)", (unsigned long long)Status);
      SetupFailed("the driver " + Driver + " failed" + Code);
    }
  }
  // The network controllers are connected as a boot manager would, so the
  // drivers above them are running when the image starts.
  if (!Options.Drivers.empty()) {
    EFI_GUID MnpService = gEfiManagedNetworkServiceBindingProtocolGuid;
    EFI_HANDLE *Nics = nullptr;
    UINTN Count = 0;
    // Done once after all drivers have started, so their order does not limit which of them can
    // bind. The handles are a pool copy of the list, so connecting may add handles without
    // disturbing the loop, and the copy must be freed.
    if (Host::Bs::LocateHandleBuffer(ByProtocol, &MnpService, nullptr, &Count, &Nics) == EFI_SUCCESS) {
      for (UINTN Index = 0; Index < Count; Index++) {
        // TRUE connects recursively, so the handles that drivers create on top of a NIC are
        // connected as well. The status is ignored: a NIC that no driver takes is no reason to
        // stop.
        Host::Bs::ConnectController(Nics[Index], nullptr, nullptr, TRUE);
      }
      Host::Bs::FreePool(Nics);
    }
  }
}

// The security check of --untrusted: a file whose name (the last file-path
// node of its device path, without its folders) equals one of Names,
// without regard to case, is loaded and then refused.
Host::Images::SecurityPolicy UntrustedPolicy(const std::vector<std::string> &Names) {
  // The names are converted once, and the returned function captures its own copy, so it stays
  // valid after the caller's list is gone.
  std::vector<std::u16string> Wide;
  for (const std::string &Name : Names) {
    Wide.push_back(Utf8ToUcs2(Name));
  }
  return [Wide](const EFI_DEVICE_PATH_PROTOCOL *Path, const void *, UINTN) -> EFI_STATUS {
    std::u16string Last;
    // The path comes from an image; every node is bounded by what its own
    // length claims, and a length below a header ends the walk.
    for (const UINT8 *Node = (const UINT8 *)Path; Node != nullptr;) {
      // A node starts with a type byte, a subtype byte and a little-endian length that includes
      // these four bytes: 2A 00 is 42. Reading it bytewise avoids any alignment demand, as nodes
      // may start at odd addresses.
      UINT16 Length = (UINT16)(Node[2] | (Node[3] << 8));
      if (Node[0] == END_DEVICE_PATH_TYPE || Length < 4) {
        break;
      }
      if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_FILEPATH_DP) {
        std::u16string Text;
        // The name starts after the 4-byte header and ends at a null or at the node's end,
        // whichever comes first. Testing At + 1 keeps both bytes of a character inside the node,
        // so an odd last byte is ignored.
        for (UINT16 At = 4; At + 1 < Length; At += 2) {
          char16_t C = (char16_t)(Node[At] | (Node[At + 1] << 8));
          if (C == 0) {
            break;
          }
          Text.push_back(C);
        }
        // A later file-path node overwrites an earlier one, so the name is taken from the last
        // node in a path split over several.
        Last = Text;
      }
      Node += Length;
    }
    // Cuts at the last separator of either kind: \EFI\Tools\App.efi leaves App.efi to compare.
    size_t Cut = Last.find_last_of(u"\\/");
    if (Cut != std::u16string::npos) {
      Last = Last.substr(Cut + 1);
    }
    auto Lower = [](std::u16string Text) {
      for (char16_t &C : Text) {
        // Folds only A to Z; letters outside ASCII must match exactly.
        C = (C >= u'A' && C <= u'Z') ? (char16_t)(C + 32) : C;
      }
      return Text;
    };
    for (const std::u16string &Name : Wide) {
      // A path without a file name leaves Last empty and passes, even if an empty name was given
      // to --untrusted.
      if (!Last.empty() && Lower(Last) == Lower(Name)) {
        return EFI_SECURITY_VIOLATION;
      }
    }
    return EFI_SUCCESS;
  };
}

}  // namespace

int main(int Argc, char **Argv) {
  RunOptions Options = ParseArguments(Argc, Argv);

  // Set before the platform starts, so that start-up already runs on the chosen clock.
  Host::Clock::SetVirtual(Options.VirtualTime);
  Host::StartPlatform(Options.Platform);
  if (!Options.Rtc.empty()) {
    std::string Problem;
    if (!Host::Runtime::StartClockAt(Options.Rtc, Problem)) {
      UsageError("--rtc: " + Problem);
    }
  }
  if (!Options.RtcFault.empty()) {
    // ParseArguments admits only get and set, so whatever is not get here is set.
    Host::Runtime::SetTimeFault(Options.RtcFault == "get" ? Host::Runtime::TimeFault::GetFails
                                                          : Host::Runtime::TimeFault::SetFails);
  }
  if (!Options.ResetRecord.empty()) {
    Host::Runtime::SetResetRecordFile(Options.ResetRecord);
  }
  if (!Options.Untrusted.empty()) {
    // In place before StartDrivers loads its first image, so the names apply to drivers as well as
    // to the main image.
    Host::Images::SetSecurityPolicy(UntrustedPolicy(Options.Untrusted));
  }

  Host::Machine::SetAssertPolicy(Options.AssertReturns ? Host::Machine::AssertPolicy::Return
                                                       : Host::Machine::AssertPolicy::Stop);
  if (!Options.DebugFile.empty() && !Host::Machine::SetDebugLog(Options.DebugFile)) {
    SetupFailed("cannot write the debug log " + Options.DebugFile);
  }

  if (!Options.VarsFile.empty()) {
    std::string Problem;
    // The policy decides the first attempt only. If that fails, a yes at the terminal leads to a
    // second attempt with Replace, whatever the option said.
    auto Policy = Options.ReplaceDamagedVars ? Host::Runtime::DamagePolicy::Replace
                                             : Host::Runtime::DamagePolicy::Refuse;
    if (!Host::Runtime::OpenVariableFile(Options.VarsFile, Policy, Problem)) {
      // Nothing is lost without the user's word: asked at a terminal, told
      // how to go on otherwise.
      if (!IsRegularFile(Options.VarsFile) || !AskToReplaceVariables(Problem)) {
        SetupFailed(Problem);
      }
      // Cleared so that a failure of the second attempt is not reported with the text of the
      // first.
      Problem.clear();
      if (!Host::Runtime::OpenVariableFile(Options.VarsFile, Host::Runtime::DamagePolicy::Replace,
                                           Problem)) {
        SetupFailed(Problem);
      }
    }
  }

  // Firmware publishes what it supports afresh on every boot.
  if (Options.OsIndicationsGiven) {
    EFI_GUID Global = gEfiGlobalVariableGuid;
    // The variable lacks the non-volatile attribute, so it is not one that --vars keeps between
    // runs. It is also set before any --vars-fault or --vars-fail takes effect, so those cannot
    // break this step.
    UINT64 Bits = Options.OsIndicationsSupported;
    if (EFI_ERROR(Host::Rt::SetVariable(
            (CHAR16 *)u"OsIndicationsSupported", &Global,
            EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Bits), &Bits))) {
      SetupFailed("cannot set \"OsIndicationsSupported\"");
    }
  }

  // After the variables file is bound, so the language stays with it.
  if (!Options.Language.empty()) {
    EFI_STATUS LangStatus = Host::Hii::SetPlatformLanguage(Options.Language);
    if (EFI_ERROR(LangStatus)) {
      SetupFailed("cannot set \"PlatformLang\" to " + Options.Language);
    }
  }

  // Everything the console needs is collected here first, since Init takes the settings in one
  // call.
  Host::Console::ConsoleOptions Console;
  Console.InputEx = Options.InputEx;
  if (!Options.Modes.empty()) {
    std::string Problem;
    if (!Host::Console::ParseModeList(Options.Modes, Console.Modes, Problem)) {
      UsageError("--modes: " + Problem);
    }
  }
  if (!Options.Pointer.empty()) {
    // Two decimal counts of at most 9 digits, either of them 0.
    const std::string &Text = Options.Pointer;
    size_t Comma = Text.find(',');
    auto Count = [](const std::string &Digits, UINT64 &Value) {
      // At most nine digits keeps the value far below the 64-bit limit, so stoull cannot throw for
      // range; the digit test rules out signs and blanks. In 10,20,5 the second part is 20,5 and
      // is refused for its comma.
      if (Digits.empty() || Digits.size() > 9 ||
          Digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
      }
      Value = std::stoull(Digits);
      return true;
    };
    // The missing comma must be tested first: with npos, Comma + 1 would wrap to 0 and the whole
    // text would be taken as the second count.
    if (Comma == std::string::npos ||
        !Count(Text.substr(0, Comma), Console.PointerResolutionX) ||
        !Count(Text.substr(Comma + 1), Console.PointerResolutionY)) {
      UsageError("--pointer: needs RX,RY, two counts of 0 to 999999999");
    }
    Console.PointerGiven = true;
  }
  if (Options.KeysGiven) {
    Console.Keys = Options.Keys;
    Console.KeysGiven = true;
  }
  if (!Options.ScreenFile.empty()) {
    // Each snapshot: the rows as they read, then the cursor (1-based).
    Console.OnSnap = [File = Options.ScreenFile, Attr = Options.ScreenAttr] {
      std::string Text = Ucs2ToUtf8(Host::Console::ScreenText(Host::Console::Screen::ConOut));
      Host::Console::Cursor At = Host::Console::CursorOf(Host::Console::Screen::ConOut);
      // The cursor is written column first, whereas the attribute runs put the row first: cursor
      // 5,3 and a run at 3:5 name the same cell.
      Text += "-- cursor " + std::to_string(At.Column + 1) + "," + std::to_string(At.Row + 1) + "\n";
      if (Attr) {
        Text += "-- attr" + AttributeRuns() + "\n";
      }
      // Opened for appending and closed for every snapshot, so earlier ones are already in the
      // file however the run ends. If the file cannot be opened, that snapshot is dropped and the
      // run goes on.
      if (FILE *Out = std::fopen(File.c_str(), "ab")) {
        std::fwrite(Text.data(), 1, Text.size(), Out);
        std::fclose(Out);
      }
    };
  }
  std::string ConsoleProblem;
  if (!Host::Console::Init(Console, ConsoleProblem)) {
    SetupFailed(ConsoleProblem);
  }

  Host::Storage::SetUnreadableName(Options.UnreadableName);
  for (const std::string &Folder : Options.Folders) {
    std::string Problem;
    std::string HostDir;
    Host::Storage::FolderOptions FolderOptions;
    if (!Host::Storage::ParseFolderSpec(Folder, HostDir, FolderOptions, Problem)) {
      UsageError(Problem);
    }
    if (Host::Storage::AddFolder(HostDir, Problem, FolderOptions) == nullptr) {
      SetupFailed(Problem);
    }
  }
  // These folders come from their own list, so giving --fs-on does not change the order among the
  // --fs folders, wherever it stands on the command line.
  for (const auto &[Bus, Folder] : Options.FoldersOn) {
    std::string Problem;
    Host::Storage::FolderOptions On;
    On.Bus = Bus;
    if (Host::Storage::AddFolder(Folder, Problem, On) == nullptr) {
      SetupFailed(Problem);
    }
  }

  // Faults are armed only after the variables file is open and the platform's own variables are
  // set; armed earlier, they could make the set-up itself fail.
  if (!Options.VarsFault.empty()) {
    Host::Runtime::VariableFault Fault;
    if (!Host::Runtime::ParseVariableFault(Options.VarsFault, Fault)) {
      UsageError("--vars-fault: not a fault: " + Options.VarsFault);
    }
    Host::Runtime::SetVariableFault(Fault);
  }
  if (!Options.VarsFailingName.empty()) {
    Host::Runtime::SetVariableWriteFailure(Utf8ToUcs2(Options.VarsFailingName));
  }

  if (!Options.MemoryMapFile.empty()) {
    std::string Problem;
    if (!Host::Core::LoadFixedMemoryMap(Options.MemoryMapFile, Problem)) {
      SetupFailed(Problem);
    }
  }

  if (!Options.SmbiosFile.empty()) {
    std::string Problem;
    if (!Host::Smbios::PublishDump(Options.SmbiosFile, Problem)) {
      SetupFailed(Problem);
    }
  }

  for (const std::string &Disk : Options.Disks) {
    std::string Problem;
    if (Host::BlockDevice::AddDiskArgument(Disk, Problem) == nullptr) {
      SetupFailed(Problem);
    }
  }

  // The NICs are there before any driver starts, as hardware would be.
  for (const std::string &Tap : Options.Taps) {
    std::string Problem;
    if (Host::Network::AddTapNic(Tap, Problem) == nullptr) {
      SetupFailed(Problem);
    }
  }
  for (UINT32 Index = 0; Index < Options.QuietNics; Index++) {
    // Each NIC needs its own address and PCI slot, so both follow the index: the first gets a last
    // MAC byte of 0x10 and device 8, the third 0x12 and device 10.
    Host::Network::NicOptions Nic;
    Nic.Mac[5] = (UINT8)(0x10 + Index);
    Nic.PciDevice = (UINT8)(8 + Index);
    Host::Network::AddNic(std::make_unique<Host::Network::ScriptedPeer>(), Nic);
  }

  for (const std::string &Dump : Options.PciDumps) {
    std::string Problem;
    if (!Host::Pci::AddDumpFile(Dump, Problem)) {
      SetupFailed(Problem);
    }
  }

  for (const std::string &Path : Options.SerialPorts) {
    std::string Problem;
    if (Host::Serial::AddPort(Path, Problem) == nullptr) {
      SetupFailed(Problem);
    }
  }

  // By now the disks, NICs, PCI functions and serial ports have been added, so drivers can find
  // them at entry. The main image is loaded only after the drivers have started and the NICs are
  // connected.
  StartDrivers(Options);

  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = Host::Images::LoadFromFile(Options.Image, &Image);
  // An image refused by the security policy can come back with both an error and a handle. It must
  // not be started, so the error alone is enough to end here.
  if (EFI_ERROR(Status) || Image == nullptr) {
    std::string Why = Host::Images::LastLoadProblem();
    char Code[32];
    std::snprintf(Code, sizeof(Code), " (status 0x%llx)", (unsigned long long)Status);
    std::string Text =
        "cannot load " + Options.Image + ": " + (Why.empty() ? "refused" : Why) + Code;
    // A success status without a handle would give exit code 0, so EFI_LOAD_ERROR stands in for it
    // and gives 1. A real error keeps its own code; a security violation ends as 26.
    Host::EndRun(ExitCodeOf(EFI_ERROR(Status) ? Status : EFI_LOAD_ERROR), Text.c_str());
  }
  std::u16string Load = LoadOptionsText(Options);
  // The size is in bytes and counts the terminating null: App.efi alone is (7 + 1) * 2 = 16. Load
  // stays in scope until EndRun ends the process, so the text outlives the image's run.
  Host::Images::SetLoadOptions(Image, Load.c_str(), (UINT32)((Load.size() + 1) * sizeof(CHAR16)));

  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  // Returns when the image returns or calls Exit. Any exit data comes from the pool and belongs to
  // the caller, so it is freed here; only the status goes into the exit code.
  Status = Host::Bs::StartImage(Image, &ExitDataSize, &ExitData);
  if (ExitData != nullptr) {
    Host::Bs::FreePool(ExitData);
  }
  std::string Report;
  // Counted after StartImage has returned, so an application that has been unloaded is no longer
  // included while resident drivers are.
  if (Options.ReportImages) {
    Report = "images still loaded: " + std::to_string(Host::Images::LoadedImageCount());
  }
  // The same ending as every other: the end-of-run functions restore the
  // terminal and flush what the components hold.
  Host::EndRun(ExitCodeOf(Status), Report.c_str());
}
