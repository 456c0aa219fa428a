// install: prepares the installation of Varnelle and hands over to INSTALL2.EXE.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dos.h"

namespace {

// Counts the leading backslash, including one that ask_directory adds itself.
constexpr std::size_t directory_width = 66;  // characters of the target directory
constexpr std::size_t config_line_limit = 78;
constexpr char default_directory[] = "\\VARN";
constexpr char bell = 7;
constexpr std::uint8_t key_backspace = 8;
constexpr std::uint8_t key_enter = 13;
constexpr std::string_view directory_punctuation = "!#$%&()-@^_{}~";

struct Settings {
    std::uint16_t source_drive = 0;
    std::string installer_path;
    std::uint16_t current_drive = 0;
    // This and version_text normally keep the line end read from the file, so run() prints them
    // without adding one.
    std::string product_text;
    std::string version_text;
    std::uint32_t required_space = 0;  // KB
    char target_drive_letter = 'C';
    std::string target_directory;
    std::string target_path;
    bool retry = false;
};

std::uint8_t upper(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c; }

// Drive 1 gives 65, which is 'A'; subtracting 64 from a capital letter is the way back.
char letter_of(std::uint16_t drive) { return static_cast<char>(drive + 64); }

// Holds references only, so both objects must outlive it. The steps pass their results through s_,
// which makes their order in run() matter.
class Installer {
public:
    Installer(dos::Dos& system, dos::Console& console) : dos_(system), console_(console) {}
    int run(const std::string& own_path);

private:
    // The format is argument 2 because the object itself counts as the first.
    [[gnu::format(printf, 2, 3)]] void print(const char* format, ...);
    void read_configuration();
    void ask_drive();
    void ask_directory();
    char ask_yes_no();
    void target_dialogue();
    bool create_target_path();
    int hand_over();

    dos::Dos& dos_;
    dos::Console& console_;
    Settings s_;
};

void Installer::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the second pass needs its own copy, made beforehand.
    va_copy(again, args);
    int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
        // vsnprintf also writes a terminating zero, hence the extra byte. It is removed again
        // below so that it is not sent to the screen.
        std::string text(static_cast<std::size_t>(size) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
        console_.write_text(text);
    }
    va_end(again);
}

// One line of at most `limit` characters, its line end included when it fits.
// A CR before the LF belongs to the line end and is not counted, as DOS text
// mode reads it, so a file with DOS line ends gives the same lines.
std::string read_line(std::FILE* file, std::size_t limit) {
    std::string line;
    // Kept apart from line.size(), because a CR LF pair adds two characters but counts for none.
    std::size_t counted = 0;
    int c;
    // The limit is tested before reading, so no character is lost when it is reached; the rest of
    // a long line stays in the file for the next read.
    while (counted < limit && (c = std::fgetc(file)) != EOF) {
        if (c == '\r') {
            int next = std::fgetc(file);
            if (next == '\n') {
                line += "\r\n";
                break;
            }
            // A CR on its own is an ordinary character: the byte read to look ahead goes back, and
            // the CR is stored and counted.
            if (next != EOF) std::ungetc(next, file);
        }
        line += static_cast<char>(c);
        ++counted;
        if (c == '\n') break;
    }
    return line;
}

// A decimal number as a 32-bit "%lu" reads it: leading white space skipped,
// an optional sign, a value beyond the range saturating. Nothing when no
// digit is there.
std::optional<std::uint32_t> read_unsigned_long(std::FILE* file) {
    int c = std::fgetc(file);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = std::fgetc(file);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::fgetc(file);
    }
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; c >= '0' && c <= '9'; c = std::fgetc(file)) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Holding the value at the 32-bit maximum keeps the next multiplication within 64 bits
        // however many digits follow, while the loop still consumes them all.
        if (value > UINT32_MAX) {
            overflow = true;
            value = UINT32_MAX;
        }
    }
    if (overflow) return UINT32_MAX;
    std::uint32_t result = static_cast<std::uint32_t>(value);
    // A minus sign wraps around as unsigned arithmetic does: "-1" gives 4294967295.
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

void Installer::read_configuration() {
    std::string name;
    name += letter_of(s_.source_drive);
    name += ":INSTALL.DAT";
    std::FILE* file = dos_.open_regular_file(name);
    if (!file) {
        print("\nUnable to open configuration file %s.  Installation will use\n", name.c_str());
        print("default settings.\n");
        s_.product_text = "Varnelle\n";
        s_.version_text = "\n";
        s_.required_space = 1;
        return;
    }
    s_.product_text = read_line(file, config_line_limit);
    s_.version_text = read_line(file, config_line_limit);
    // A file without a number asks for the default 1 KB rather than nothing.
    s_.required_space = read_unsigned_long(file).value_or(1);
    std::fclose(file);
}

void Installer::ask_drive() {
    // Drives A and B are not offered as the default target; C takes their place. Another current
    // drive is offered as it is.
    char fallback = (s_.current_drive == 1 || s_.current_drive == 2) ? 'C' : letter_of(s_.current_drive);
    print("\nInstall onto which drive? [%c:] ", fallback);
    for (;;) {
        std::uint8_t key = upper(console_.read_key());
        // A letter is accepted at once, mapped or not; target_dialogue finds out whether the drive
        // can be used.
        if (key >= 'A' && key <= 'Z') {
            s_.target_drive_letter = static_cast<char>(key);
            break;
        }
        if (key == key_enter) {
            s_.target_drive_letter = fallback;
            break;
        }
        // An extended key comes as two bytes. Without this read its second code would be taken for
        // a typed key: 72, the up arrow, is also 'H'.
        if (key == 0) console_.read_key();
        console_.write_char(bell);
    }
    print("%c:\n", s_.target_drive_letter);
}

// Neither '.', ':' nor '/' is accepted, so the typed text cannot contain "..", a second drive or a
// host separator.
bool accepted_in_directory(std::uint8_t key) {
    return (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9') || key == '\\' ||
           (key != 0 && directory_punctuation.find(static_cast<char>(key)) != std::string_view::npos);
}

void Installer::ask_directory() {
    // Set afresh on each call, so after a refusal the prompt offers the default again and not the
    // previous answer.
    s_.target_directory = default_directory;
    print("\nInstall into which directory? [%s] ", s_.target_directory.c_str());
    std::string line;
    // Steps back, overwrites the character with a blank and steps back again, keeping screen and
    // line in step. The line must not be empty.
    auto rub_out = [&] {
        console_.write_text("\b \b");
        line.pop_back();
    };
    for (;;) {
        std::uint8_t key = upper(console_.read_key());
        if (key == 0) {
            console_.read_key();
            console_.write_char(bell);
        } else if (key == key_backspace) {
            if (line.empty()) console_.write_char(bell);
            else rub_out();
        } else if (key == key_enter) {
            // A trailing backslash is dropped, so "\VARN\" becomes "\VARN". A single "\" stays,
            // because it names the root.
            if (line.size() > 1 && line.back() == '\\') rub_out();
            print("\n");
            break;
        } else if (!accepted_in_directory(key) || (key == '\\' && !line.empty() && line.back() == '\\')) {
            console_.write_char(bell);
        } else {
            // A directory typed without a leading backslash gets one, so "GAMES" becomes "\GAMES".
            // That first key then takes two places of the width.
            bool lead = line.empty() && key != '\\';
            if (line.size() + (lead ? 2 : 1) > directory_width) {
                console_.write_char(bell);
                continue;
            }
            if (lead) {
                line += '\\';
                console_.write_char('\\');
            }
            line += static_cast<char>(key);
            console_.write_char(static_cast<char>(key));
        }
    }
    // An empty answer keeps the default set at the top.
    if (!line.empty()) s_.target_directory = line;
}

char Installer::ask_yes_no() {
    for (;;) {
        std::uint8_t key = upper(console_.read_key());
        // Enter stands for yes, as the [Y] in the prompts says, and is echoed as 'Y'.
        if (key == key_enter) key = 'Y';
        if (key == 'Y' || key == 'N') {
            print("%c\n", key);
            return static_cast<char>(key);
        }
        // An extended key is one refused key, not two.
        if (key == 0) console_.read_key();
        console_.write_char(bell);
    }
}

bool Installer::create_target_path() {
    const std::string& path = s_.target_path;
    // Index 3 is the first character after "C:\". For "C:\VARN\APP" the backslash at index 7
    // creates "C:\VARN", and the final call creates the whole path.
    for (std::size_t i = 3; i < path.size(); ++i) {
        // The result is ignored because a parent may already exist; a parent that could not be
        // made shows up as a failure of the last call.
        if (path[i] == '\\') dos_.make_directory(path.substr(0, i));
    }
    return dos_.make_directory(path);
}

void Installer::target_dialogue() {
    do {
        s_.retry = false;
        // Drive and directory are asked together until the user confirms, so answering N repeats
        // both questions.
        for (;;) {
            ask_drive();
            ask_directory();
            print("\nVarnelle will be installed in %c:%s.  Ok? [Y] ", s_.target_drive_letter,
                  s_.target_directory.c_str());
            if (ask_yes_no() == 'Y') break;
        }
        std::uint16_t drive = static_cast<std::uint16_t>(s_.target_drive_letter - 64);
        // An unusable drive is not reported here; disk_free below returns nothing for it and leads
        // to the message.
        dos_.select_drive(drive);
        s_.target_path.clear();
        s_.target_path += s_.target_drive_letter;
        s_.target_path += ':';
        s_.target_path += s_.target_directory;

        if (auto free = dos_.disk_free(drive); !free) {
            print("\a\nDrive %c is not valid.\n", s_.target_drive_letter);
            // Each failed check sets this flag, which skips the later checks and starts the
            // questions over.
            s_.retry = true;
        } else if (std::uint32_t free_kb = dos::free_kilobytes(*free); free_kb < s_.required_space) {
            print("\a\nInstallation requires %lu KB free on drive %c.\n", static_cast<unsigned long>(s_.required_space),
                  s_.target_drive_letter);
            print("Only %lu KB are available -- there is not enough space.\n", static_cast<unsigned long>(free_kb));
            print("\nPress Control-C to quit installation, or specify a new drive.\n");
            s_.retry = true;
        }

        // A path that a symbolic link leads out of its drive can be neither used nor created.
        if (!s_.retry && !dos_.host_path(s_.target_path)) {
            print("\a\nCannot create this directory.  Please specify another path.\n");
            s_.retry = true;
        }

        // This is the test for existence as well as the move: when it succeeds, the host is
        // already in the target directory, since the drive was made current above.
        if (!s_.retry && !dos_.change_directory(s_.target_path)) {
            print("\nDirectory does not exist.\n");
            print("Create the directory? [Y] ");
            if (ask_yes_no() == 'N') {
                print("\a\nPlease specify another path.\n");
                s_.retry = true;
            } else if (!create_target_path()) {
                print("\a\nCannot create this directory.  Please specify another path.\n");
                s_.retry = true;
            } else {
                // Enters the new directory so that the second stage starts in the target, just as
                // when the directory existed before.
                dos_.change_directory(s_.target_path);
            }
        }
    } while (s_.retry);
}

int Installer::hand_over() {
    // "C:\DIST\INSTALL" keeps "C:\DIST\" and gives "C:\DIST\INSTALL2.EXE". An installer lying
    // outside every drive has a name without a backslash and is stopped here.
    std::size_t last = s_.installer_path.rfind('\\');
    if (last == std::string::npos || last == 0) {
        print("\a\nInstaller internal error.  Contact Quillmere.\n");
        print("\a\nA problem occured during installation.\n");
        return 1;
    }
    // The program's own path is one word even when a directory name on it holds a blank.
    std::string second_stage = s_.installer_path.substr(0, last + 1) + "INSTALL2.EXE";

    print("\nReady to install.\n\n");
    print("If you have licensed this copy of Varnelle, additional setup may be\n");
    print("necessary once this software installation process is complete.\n");
    print("Please consult the \"Getting Started\" document which accompanies your\n");
    print("licensed software.  Demonstration software requires no further setup.\n\n");
    print("Press any key to proceed with installation.\n\n");
    console_.read_key();

    // The second stage gets the terminal as it was before we started.
    console_.restore();
    // A second stage that cannot be started and one that ends with a non-zero status look the same
    // here. The messages still appear, because writing does not depend on raw mode.
    if (dos_.run_program(second_stage, {"-D", s_.target_path}) != 0) {
        print("\a\nProblem making system call.  Please contact Quillmere.\n");
        print("\a\nA problem occured during installation.\n");
        return 1;
    }
    return 0;
}

int Installer::run(const std::string& own_path) {
    print("\n\n\n\nQuillmere Corp. Product Installer\n\n");
    s_.current_drive = dos_.current_drive();
    // Must precede read_configuration, which builds its file name from this number. For
    // "C:\DIST\INSTALL", 'C' is 67 and gives 3.
    s_.source_drive = static_cast<std::uint16_t>(upper(static_cast<std::uint8_t>(own_path[0])) - 64);
    s_.installer_path = own_path;
    read_configuration();
    // The text goes through %s, so a percent sign in the configuration file is printed and not
    // taken as a format.
    print("Product:   %s", s_.product_text.c_str());
    print("Version:   %s", s_.version_text.c_str());

    print("\nThis program installs Varnelle on your hard disk.  If you have any problems\n");
    print("with the installation procedure, please contact your distributor or Quillmere\n");
    print("technical support (available 9am to 5pm Eastern time).\n\n");
    print("Prompt defaults are shown in square brackets.  Press return to accept\n");
    print("the default value.  Press Control-C at any prompt to abort.\n");
    print("\nInstalling from drive %c.\n", letter_of(s_.source_drive));

    target_dialogue();
    return hand_over();
}

}  // namespace

int main() {
    // Declared first and so destroyed last; its destructor restores the terminal on a normal
    // return, even when hand_over stopped early.
    dos::Console console;
    dos::Dos system = dos::Dos::from_environment();
    Installer installer(system, console);
    return installer.run(system.dos_name_of(dos::running_executable()));
}
