// Layout of the built-in face bunch graph. Nodes 0-8 lie around the first
// eye (0 its centre), 9-17 around the second, 18-22 and 23-27 along the
// brows, 28-34 around the nose, 35-48 around the mouth and 49-53 along the
// chin, which has the smallest y: the graph fits upright faces in pictures
// stored bottom row first.
#include "facetrack/tables/bunch_graph_table.h"

const float kBunchGraphHeader[3 + 2 * kBuiltinGraphNodes + 2 * kBuiltinGraphEdges] = {
    54.0f, 21.0f, 100.0f,
    // Nodes 0-17: eyes.
    33.0f, 161.0f, 53.0f, 157.0f, 14.0f, 159.0f, 31.0f, 153.0f, 42.0f, 154.0f, 21.0f, 155.0f,
    32.0f, 168.0f, 43.0f, 165.0f, 22.0f, 165.0f, 123.0f, 161.0f, 103.0f, 156.0f, 142.0f, 159.0f,
    124.0f, 153.0f, 113.0f, 154.0f, 134.0f, 155.0f, 123.0f, 167.0f, 112.0f, 164.0f, 134.0f, 165.0f,
    // Nodes 18-27: brows.
    52.0f, 181.0f, 34.0f, 185.0f, 16.0f, 187.0f, 8.0f, 184.0f, 0.0f, 180.0f,
    104.0f, 181.0f, 121.0f, 185.0f, 139.0f, 187.0f, 147.0f, 184.0f, 156.0f, 180.0f,
    // Nodes 28-34: nose.
    58.0f, 119.0f, 51.0f, 106.0f, 58.0f, 95.0f, 78.0f, 92.0f, 98.0f, 95.0f, 105.0f, 105.0f, 98.0f, 119.0f,
    // Nodes 35-48: mouth.
    67.0f, 73.0f, 78.0f, 71.0f, 88.0f, 73.0f, 62.0f, 63.0f, 78.0f, 62.0f, 93.0f, 63.0f, 43.0f, 64.0f,
    113.0f, 64.0f, 59.0f, 51.0f, 78.0f, 48.0f, 96.0f, 51.0f, 62.0f, 63.0f, 78.0f, 62.0f, 93.0f, 63.0f,
    // Nodes 49-53: chin.
    19.0f, 28.0f, 51.0f, 4.0f, 77.0f, 0.0f, 102.0f, 4.0f, 135.0f, 26.0f,
    // Edges.
    0.0f, 2.0f, 2.0f, 3.0f, 3.0f, 0.0f, 0.0f, 6.0f, 6.0f, 1.0f, 1.0f, 4.0f, 4.0f, 5.0f,
    5.0f, 1.0f, 6.0f, 7.0f, 6.0f, 8.0f, 7.0f, 9.0f, 8.0f, 9.0f, 9.0f, 10.0f, 10.0f, 14.0f,
    10.0f, 15.0f, 11.0f, 16.0f, 11.0f, 17.0f, 12.0f, 14.0f, 12.0f, 16.0f, 13.0f, 15.0f, 13.0f, 17.0f,
};
