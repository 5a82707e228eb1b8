// How many rows a strip of a tiled TIFF has, told to the image library's
// TIFF reader without changing the picture's bytes. The reader lays out a
// buffer of four bytes a pixel for the rows of a strip beside the tiles it
// reads one at a time, and takes that count from its TIFF library; a tiled
// picture declares none, so the count is every row of the picture, a
// buffer as large as the picture itself. The TIFF library lets a program
// give a directory's fields before they are read from the file (its tag
// extender), which is how the count reaches it here.
#pragma once

#include <cstdint>

// While one is held, every TIFF directory read on this thread starts with
// RowsPerStrip `rows` (a picture that declares its own keeps it). Hold one
// only around reading a picture the structure check planned so.
class CTiffStripRows {
public:
  explicit CTiffStripRows(uint32_t rows);
  ~CTiffStripRows();
  CTiffStripRows(const CTiffStripRows&) = delete;
  CTiffStripRows& operator=(const CTiffStripRows&) = delete;

private:
  uint32_t m_previous;
};
