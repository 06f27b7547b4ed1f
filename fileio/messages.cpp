// The message tables and the console routines that print them. Texts go out
// exactly as stored, with no line break added.
#include "dos/dos.h"
#include "fileio/fileio_internal.h"

const char* const file_error_messages[11] = {
    "No Memory\nReturning to DOS",
    "Cannot Create File",
    "Bad Path Name",
    "Bad Drive",
    "Cannot Read File\nBad Disk or Bad File",
    "Cannot Write To File",
    "No Disk Space To Save File",
    "Disk Drive Not Ready",
    "File Not Found",
    "File Limit Reached",
    "No Error",
};

const char* const prompt_messages[6] = {
    "",
    "Unable to Access File.\nTry Again ?",
    "Unable to Create File.\nTry Again ?",
    "File already exists.\nOK to overwrite ?",
    "Unable to Find File.\nTry Again ?",
    "Printer Not Ready.\nTry Again ?",
};

// Only row 11 is ever shown by this program.
const char* const app_messages[19] = {
    "", "", "", "", "", "", "", "", "", "", "",
    "File Format Not Recognized",
    "", "", "", "", "", "", "",
};

// The question is shown, never answered: the answer is always "no".
int ask_user(int prompt, const char* name) {
  con_err("%s %s", prompt_messages[prompt], name != nullptr ? name : "(null)");
  return 0;
}

int show_file_error(int row) {
  con_err("%s", file_error_messages[row]);
  return 1;
}

int report_no_memory() {
  show_file_error(0);
  return 0;
}

int show_message(int row) {
  con_err("%s", app_messages[row]);
  return 1;
}
