#include "application.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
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

// The message carried by one exception object; rethrows to learn its kind.
QString MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return QString::fromUtf8(messages::kOutOfMemory);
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
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, active);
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
