// A device, texture list and scene loaded with a generated avatar, placed
// as the avatar runtime places it, and rendered one frame at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "avatar/render/software_device.h"
#include "avatar/scene.h"
#include "avatar/texture_list.h"
#include "imaging/memory_block.h"
#include "support/model_builder.h"

namespace testmodel {

struct FrameTimes {
  double clear = 0, morph = 0, draw = 0, copy = 0;
};

// Owns a software device and the texture list and scene built on it. The intended order is
// Configure, then Load or LoadModel, then Pose and Render for each frame.
class CAvatarPipeline {
public:
  // The texture list and scene take the device's address, so device must stay declared before
  // them.
  CAvatarPipeline(uint32_t internalFormat = 0, uint32_t outputFormat = 0)
      : device(internalFormat, outputFormat), textures(&device), scene(&device) {
    scene.SetTextureList(&textures);
  }

  int32_t Configure(uint32_t width, uint32_t height, uint32_t options, uint32_t flip = 0) {
    RenderDeviceSetup setup;
    setup.options = options;
    setup.right = static_cast<int32_t>(width);
    setup.bottom = static_cast<int32_t>(height);
    setup.flip = flip;
    const int32_t result = device.Configure(&setup);
    // Resized even when the device rejects the setup, so output always matches the device's
    // current frame size, which Render copies into.
    output.assign(device.OutputFrameBytes(), 0);
    return result;
  }

  int32_t Load(const AvatarShape& shape = AvatarShape()) {
    return LoadModel(WriteModel(MakeBody(shape), MakeHead(shape)));
  }

  // Any model whose body and head textures are named "body.png" and
  // "head.png".
  int32_t LoadModel(const std::vector<uint8_t>& model) {
    // Textures are added before the scene loads the model, which names them; their sizes match the
    // Add calls below.
    const std::vector<uint8_t> head = MakeHeadTexture(64, 64), body = MakeBodyTexture(32, 32);
    CMemoryBlockRef headBlock(head.data(), static_cast<uint32_t>(head.size()));
    CMemoryBlockRef bodyBlock(body.data(), static_cast<uint32_t>(body.size()));
    int32_t result = textures.Add("head.png", &headBlock, 0, 64, 64);
    if (result == 0) result = textures.Add("body.png", &bodyBlock, 0, 32, 32);
    CMemoryBlockRef modelBlock(model.data(), static_cast<uint32_t>(model.size()));
    if (result == 0) result = scene.LoadModel(&modelBlock, "model.faf");
    if (result != 0) return result;
    // head_ and body_ are set only after every step succeeds; Pose and Render need a successful
    // load first.
    head_ = scene.FindNode("Head")->Mesh();
    body_ = scene.FindNode("Body")->Mesh();
    scene.SetPosition(0, -20, 0);
    head_->SetPivotOffset(0, 5, 0);
    return 0;
  }

  // The pose of one frame, set again before every draw as the runtime does.
  void Pose(float mouth, float brow, float breath, float headTurn) {
    head_->MorphController()->SetWeight("3", "PHON_A_I", mouth);
    head_->MorphController()->SetWeight("13", "Left Brow up", brow);
    body_->MorphController()->SetWeight("0", "Breath", breath);
    head_->SetRotation(0, 0, headTurn);
    body_->SetRotation(0, 0, 0);
    head_->SetScale(1, 1, 1);
    body_->SetScale(1, 1, 1);
  }

  // Returns the same buffer each time, so the next Render overwrites this frame.
  const std::vector<uint8_t>& Render() {
    device.Clear();
    scene.Draw();
    device.Present();
    device.CopyFrameOut(output.data());
    return output;
  }

  CMesh* Head() { return head_; }
  CMesh* Body() { return body_; }

  CSoftwareRenderDevice device;
  CTextureList textures;
  CScene scene;
  std::vector<uint8_t> output;

private:
  CMesh* head_ = nullptr;
  CMesh* body_ = nullptr;
};

}  // namespace testmodel
