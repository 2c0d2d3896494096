// Process-wide facts of the running program: its title and the error display every
// handler failure goes to.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

namespace venule {

// The application object, one per process. It reads none of the process's arguments (Qt
// would take its own options from them), keeps Qt's file dialogs from storing anything
// between runs, and hands every exception that escapes the processing of an event to the
// error display, after which the event loop goes on.
class Application : public QApplication {
 public:
  // The name is only the program's name (argv[0]); every other argument is left unread.
  explicit Application(char* programName);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The title derived from an executable's path: the path cut to 256 UTF-16 units, the part
// after the last '/', cut at its first '.', every character after the first in lower case.
QString DefaultTitle(const QString& executablePath);

// The title of the running program. Shown only as the caption of the error box; window
// captions never include it.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// Where a failure's text goes. The real one opens a modal message box; tests put in one
// that records what would have been shown.
class IErrorDisplay {
 public:
  virtual ~IErrorDisplay() = default;
  virtual void Show(const QString& caption, const QString& text) = 0;
};

// Shows the text as it stands: markup and entities stay characters, and a NUL is shown as
// the symbol U+2400 instead of ending the text.
class MessageBoxDisplay : public IErrorDisplay {
 public:
  void Show(const QString& caption, const QString& text) override;
};

// Replaces the display; returns the previous one. A null display restores the message box.
std::unique_ptr<IErrorDisplay> SetErrorDisplay(std::unique_ptr<IErrorDisplay> display);

// The text shown for a failure, or no value for a silent abort: the exception's message,
// replaced by the innermost non-empty message of a nested-exception chain, then the closing
// period.
std::optional<QString> ErrorText(const std::exception_ptr& error);

// Appends "." unless the text is empty or its last UTF-16 unit is at or below U+002E.
QString WithClosingPeriod(const QString& text);

// The single error display: ends any mouse capture, then shows the text of the failure
// with the title as caption (nothing for a silent abort).
void HandleException(const std::exception_ptr& error);

}  // namespace venule
