#include "application.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QWidget>
#include <new>

#include "venule/errors.h"

namespace venule {
namespace {

QString& TitleStorage() {
  static QString title;
  return title;
}

std::unique_ptr<IErrorDisplay>& DisplayStorage() {
  static std::unique_ptr<IErrorDisplay> display = std::make_unique<MessageBoxDisplay>();
  return display;
}

// QApplication keeps a reference to the count and the array for its whole life.
int argumentCount = 1;
char* onlyArguments[] = {nullptr, nullptr};

int& OnlyTheProgramName(char* programName) {
  static char fallback[] = "venule";
  onlyArguments[0] = programName ? programName : fallback;
  return argumentCount;
}

// Qt's file dialogs write their last folder, history and view mode to a settings file when
// they close and read it back when they open. A settings folder below a device file can
// never be created, so every such write fails quietly and every read finds nothing.
void KeepNoSettings() {
  const QString nowhere = QStringLiteral("/dev/null");
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
      QSettings::setPath(format, scope, nowhere);
}

// The message carried by one exception object; rethrows to learn its kind.
QString MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return QString::fromUtf8(messages::kOutOfMemory);
  } catch (const Exception& e) {
    // what() would stop at a NUL that a quoted field text carries.
    return QString::fromStdString(e.Message());
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QString();
  }
}

// The exception nested in this one, if it carries any.
std::exception_ptr InnerOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::nested_exception& n) {
    return n.nested_ptr();
  } catch (...) {
    return nullptr;
  }
}

bool IsSilentAbort(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

Application::Application(char* programName)
    : QApplication(OnlyTheProgramName(programName), onlyArguments) {
  KeepNoSettings();
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleException(std::current_exception());
    return false;
  }
}

QString DefaultTitle(const QString& executablePath) {
  const QString path = executablePath.left(256);
  QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  if (dot >= 0) name.truncate(dot);
  if (name.isEmpty()) return name;
  // A first character outside the basic plane is two units; both stay as they are.
  const qsizetype head = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
  return name.left(head) + name.mid(head).toLower();
}

QString ApplicationTitle() { return TitleStorage(); }
void SetApplicationTitle(const QString& title) { TitleStorage() = title; }

void MessageBoxDisplay::Show(const QString& caption, const QString& text) {
  const QPointer<QWidget> active = QApplication::activeWindow();
  const QPointer<QWidget> focused = QApplication::focusWidget();
  {
    QString shown = text;
    shown.replace(QChar(u'\0'), QChar(u'\u2400'));
    QMessageBox box(QMessageBox::Critical, caption, shown, QMessageBox::Ok, active);
    // Texts quote what the user typed or named; markup in them is not ours to render.
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }
  // Not every platform hands activation back to the owner when a modal box closes.
  if (active) {
    active->activateWindow();
    if (focused) focused->setFocus(Qt::ActiveWindowFocusReason);
  }
}

std::unique_ptr<IErrorDisplay> SetErrorDisplay(std::unique_ptr<IErrorDisplay> display) {
  if (!display) display = std::make_unique<MessageBoxDisplay>();
  std::swap(display, DisplayStorage());
  return display;
}

QString WithClosingPeriod(const QString& text) {
  if (!text.isEmpty() && text.back().unicode() > u'.') return text + QLatin1Char('.');
  return text;
}

std::optional<QString> ErrorText(const std::exception_ptr& error) {
  if (!error || IsSilentAbort(error)) return std::nullopt;
  QString text = MessageOf(error);
  std::exception_ptr innermost;
  for (std::exception_ptr inner = InnerOf(error); inner; inner = InnerOf(inner)) innermost = inner;
  if (innermost) {
    const QString inner = MessageOf(innermost);
    if (!inner.isEmpty()) text = inner;
  }
  return WithClosingPeriod(text);
}

void HandleException(const std::exception_ptr& error) {
  // A press whose release never arrives must not leave a widget holding the mouse.
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  const std::optional<QString> text = ErrorText(error);
  if (!text) return;
  DisplayStorage()->Show(ApplicationTitle(), *text);
}

}  // namespace venule
