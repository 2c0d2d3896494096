// An image view: draws the bitmap of the picture it is attached to at its natural size
// from its top-left corner, clipped to the view, the window colour elsewhere.
#pragma once

#include <QImage>
#include <QWidget>

#include "venule/bitmap.h"

class TImage : public QWidget {
  Q_OBJECT

 public:
  explicit TImage(QWidget* parent = nullptr);

  // The picture the view shows; it must outlive the view. Null shows nothing.
  void SetPicture(venule::TPicture* picture);
  venule::TPicture* Picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  venule::TPicture* picture_ = nullptr;
};

// A QImage over the bitmap's own rows (no pixel copy). It stays valid only while the
// bitmap's storage is neither written through a shared copy nor released.
QImage WrapBitmap(const venule::TBitmap& bitmap);
