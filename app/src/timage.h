// An image view: draws the bitmap of the picture it is attached to from its top-left
// corner, clipped to the view, the window colour elsewhere. Unzoomed it draws one bitmap
// pixel per screen pixel at whatever size the window gives it. On request (Ctrl+wheel over
// it, Ctrl++ / Ctrl+- / Ctrl+1 in its window) it zooms in powers of two, taking the size
// of the whole bitmap at that zoom; zoomed out it shows area averages, zoomed in sharp
// squares. Ctrl+0 fits the whole bitmap at the largest scale up to 1 that shows it
// unscrolled, between two powers of two where that is larger than the power below.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

#include "venule/area_average.h"
#include "venule/bitmap.h"

class QAbstractScrollArea;
class QPainter;

class TImage : public QWidget {
  Q_OBJECT

 public:
  // Zoom steps are powers of two: 2^kMinZoomStep (1/256) ... 2^kMaxZoomStep (16).
  static constexpr int kMinZoomStep = -venule::kMaxAreaAverageShift;
  static constexpr int kMaxZoomStep = 4;

  explicit TImage(QWidget* parent = nullptr);

  // The picture the view shows; it must outlive the view. Null shows nothing.
  void SetPicture(venule::TPicture* picture);
  venule::TPicture* Picture() const { return picture_; }

  // The picture's pixels or bitmap may have changed: forgets the reduced copies and
  // repaints. The zoom stays.
  void PictureChanged();
  // Back to one bitmap pixel per screen pixel at this size (a newly installed picture).
  void ResetZoom(QSize size);

  // Zoom requests. The anchor is a point of the view that keeps showing the same picture
  // point where the enclosing scroll area can scroll that far.
  void ZoomBy(int steps, QPoint anchor);
  void ZoomToNatural();  // one bitmap pixel per screen pixel, at the size held before zooming
  // The largest scale up to 1 that shows the whole bitmap unscrolled, its aspect kept to
  // the pixel; the zoom steps go on from there to the powers of two on either side.
  void ZoomToFit();

  bool Zoomed() const { return zoomed_; }
  // Fitted at a scale between two powers of two.
  bool Fitted() const { return zoomed_ && fitted_; }
  // The zoom as a power of two; 0 while not zoomed; the power below while fitted.
  int ZoomStep() const { return zoomed_ ? step_ : 0; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QSize BitmapSize() const;
  void ApplyZoom(bool zoomed, int step, QPoint anchor);
  double Scale() const;
  std::optional<QSize> FitSize(QSize room) const;
  void PaintFitted(QPainter& painter, QRect exposed);
  QAbstractScrollArea* ScrollArea() const;
  const venule::TBitmap* ReducedLevel(int shift, QRect shown);
  void PaintEnlarged(QPainter& painter, QRect exposed, int step);
  struct Level;
  Level NewLevel(int shift) const;
  void MakeTiles(Level& level, int shift, QRect area);
  void CreateZoomKeys();

  venule::TPicture* picture_ = nullptr;
  bool zoomed_ = false;
  int step_ = 0;
  QSize naturalSize_;
  int wheelAngle_ = 0;
  bool fitted_ = false;
  QSize fitSize_;
  venule::TBitmap fitCopy_;  // the whole bitmap at fitSize_, made when first drawn
  bool keysCreated_ = false;
  // A reduced copy, made tile by tile as its parts are first drawn.
  struct Level {
    venule::TBitmap pixels;
    QSize tile;
    int tilesAcross = 0;
    std::vector<bool> made;
  };
  // The reduced copies by block shift, forgotten when the picture changes.
  std::array<std::optional<Level>, venule::kMaxAreaAverageShift + 1> levels_;
};

// A QImage over the bitmap's own rows (no pixel copy). It stays valid only while the
// bitmap's storage is neither written through a shared copy nor released.
QImage WrapBitmap(const venule::TBitmap& bitmap);
