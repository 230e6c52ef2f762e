// The header background for kLanes pixels at once. HeaderEffect.cpp includes this file once per
// instruction set, inside a namespace that first defines:
//   kLanes, Floats and Ints (kLanes floats / ints),
//   sqrtOf(Floats), floorOf(Floats), anyOf(Ints), gatherOf(const float* base, Ints index).
// Every step repeats the plain evaluation's arithmetic operation for operation, so the two agree to
// the bit except through sine, cosine and the power, which differ by an ulp or so.

using headereffect::cornerHash;
using headereffect::FrameConstants;

inline Floats splat(float value) { return Floats{} + value; }

// Beyond this radius no cell holds a disc.
inline constexpr float kLiveRadius = 6.5f;

inline Floats select(Ints mask, Floats a, Floats b) { return mask ? a : b; }

template <typename To, typename From>
inline To bitsOf(From from) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  __builtin_memcpy(&to, &from, sizeof(to));
  return to;
}

inline Floats absOf(Floats x) { return bitsOf<Floats>(bitsOf<Ints>(x) & 0x7fffffff); }

inline Floats clampOf(Floats x, float low, float high) {
  const Floats raised = select(x < low, splat(low), x);
  return select(high < raised, splat(high), raised);
}

inline Floats smoothstepOf(Floats edge0, Floats edge1, Floats x) {
  const Floats s = clampOf((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return s * s * (3.0f - 2.0f * s);
}

inline Floats mixOf(Floats a, Floats b, Floats s) { return a * (1.0f - s) + b * s; }

// sin and cos for |angle| up to kSinCosLimit, within 1.2e-7 of the true values. The reduction
// splits π/2 into 8 + 8 + 24 bits, so n × the first two parts is exact for n < 2^16.
inline constexpr float kSinCosLimit = 1.0e5f;

struct SinCos {
  Floats sine;
  Floats cosine;
};

inline SinCos sinCosOf(Floats angle) {
  const Floats n = floorOf(angle * 0x1.45f306p-1f + 0.5f);
  const Floats y = ((angle - n * 0x1.92p0f) - n * 0x1.fap-12f) - n * 0x1.54442ep-20f;
  const Floats y2 = y * y;
  const Floats s = y + y * y2 * (-1.0f / 6.0f + y2 * (1.0f / 120.0f + y2 * (-1.0f / 5040.0f + y2 * (1.0f / 362880.0f))));
  const Floats c = 1.0f + y2 * (-0.5f + y2 * (1.0f / 24.0f + y2 * (-1.0f / 720.0f + y2 * (1.0f / 40320.0f))));
  // Odd quadrants swap the two; quadrants 2 and 3 negate the sine, 1 and 2 the cosine.
  const Ints quadrant = __builtin_convertvector(n, Ints);
  const Ints swap = (bitsOf<Ints>(s) ^ bitsOf<Ints>(c)) & -(quadrant & 1);
  const Ints sine = (bitsOf<Ints>(s) ^ swap) ^ ((quadrant & 2) << 30);
  const Ints cosine = (bitsOf<Ints>(c) ^ swap) ^ (((quadrant + 1) & 2) << 30);
  return {bitsOf<Floats>(sine), bitsOf<Floats>(cosine)};
}

// The C library's sin and cos, as the plain evaluation uses them, for the lanes in `lanes`. Rarely
// needed, so kept out of line, away from the loops' registers.
[[gnu::noinline, gnu::cold]] void librarySinCos(const Ints& lanes, const Floats& angle, SinCos& result) {
  for (int lane = 0; lane < kLanes; ++lane) {
    if (!lanes[lane]) continue;
    result.sine[lane] = std::sin(angle[lane]);
    result.cosine[lane] = std::cos(angle[lane]);
  }
}

// Where the rotated sample lies this close to a cell wall of either lattice (multiples of 0.5),
// the small error of sinCosOf could put it in the neighbouring cell; such lanes are redone with
// the library's functions. 1e-5 is three times the worst error of a rotated coordinate: 1.2e-7
// here and 3.3e-8 in the library, times |x| + |z| <= 10.7, plus the rounding of the rotation.
inline Ints nearCellWall(Floats coordinate) {
  const Floats twice = 2.0f * coordinate;
  return absOf(twice - floorOf(twice + 0.5f)) < 2.0e-5f;
}

// x^1.4 for x in (0, 1], within 1.5e-6 of it relatively: log2 by the atanh series, exp2 by Taylor.
inline Floats pow14Of(Floats x) {
  const Ints bits = bitsOf<Ints>(x);
  Ints exponent = ((bits >> 23) & 0xff) - 127;
  Floats mantissa = bitsOf<Floats>((bits & 0x7fffff) | 0x3f800000);
  const Ints high = mantissa > 1.41421356f;
  mantissa = select(high, mantissa * 0.5f, mantissa);
  exponent = exponent - high;
  const Floats s = (mantissa - 1.0f) / (mantissa + 1.0f);
  const Floats s2 = s * s;
  const Floats log = 2.0f * s * (1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f)))));
  const Floats y = 1.4f * (__builtin_convertvector(exponent, Floats) + log * 1.44269504f);
  const Floats whole = floorOf(y + 0.5f);
  const Floats g = (y - whole) * 0.693147181f;
  const Floats power =
      1.0f + g * (1.0f + g * (0.5f + g * (1.0f / 6.0f + g * (1.0f / 24.0f + g * (1.0f / 120.0f + g * (1.0f / 720.0f + g * (1.0f / 5040.0f)))))));
  const Ints scale = (__builtin_convertvector(whole, Ints) + 127) << 23;
  return power * bitsOf<Floats>(scale);
}

// A cell's place in the table, as a whole float. The table holds every cell that a sample inside
// the cylinder can fall in (see coverCellLayers), so for such samples the place names the cell.
// The arithmetic is on small whole floats, so it is exact.
inline Floats cellOffset(const CellTable& table, Floats cellX, Floats cellY, Floats cellZ, int lattice) {
  const Floats layer = cellY - static_cast<float>(table.yMin - lattice * table.layers);
  return (layer * kCellSpan + (cellZ - kCellMin)) * kCellSpan + (cellX - kCellMin);
}

inline Floats cellDetail(const CellTable& table, Ints index, int field) {
  return gatherOf(table.details.data() + field, index * kDetailStride);
}

// One march sample of a lane group, rotated into the swirling content's frame.
struct Sample {
  Floats r;
  Ints inside;
  Floats fX;
  Floats fY;
  Floats fZ;
  Floats sine;  // of the turn back, -swirl
  Floats cosine;
};

// The march steps that can matter to a lane group, [begin, end). Samples inside the cylinder form
// one run along a ray, and those within r = 6.5 (where discs may live) one run within it; a sample
// before that run only tells whether the first live sample enters a new cell, and only the last
// inside sample before it can. So the range runs from the step before the first live sample to the
// last live one: the rest neither lights the pixel nor changes what a later sample does. Solved on
// the ray for a slightly larger cylinder, so that rounding can only widen the range and the samples'
// own tests still decide; where the lanes' ranges differ, the group takes their union.
struct StepRange {
  int begin;
  int end;
};

inline StepRange liveSteps(Floats rdX, Floats rdY, Floats rdZ) {
  constexpr float kRadius = kLiveRadius + 0.05f;
  constexpr float kHalfHeight = headereffect::kCylinderHalfHeight + 0.05f;
  constexpr float kAxis = -headereffect::kCameraZ;  // how far the camera stands from the axis
  // r^2 = (t rd.x)^2 + (t rd.z - kAxis)^2 < kRadius^2, a quadratic a t^2 - 2 b t + c < 0.
  const Floats a = rdX * rdX + rdZ * rdZ;
  const Floats b = kAxis * rdZ;
  const Floats c = splat(kAxis * kAxis - kRadius * kRadius);
  const Floats discriminant = b * b - a * c;
  const Floats root = sqrtOf(select(discriminant > 0.0f, discriminant, Floats{}));
  const Floats enter = (b - root) / a;
  const Floats leaveCylinder = (b + root) / a;
  // rd.y = 0 gives infinity: such a ray never leaves through the top or bottom.
  const Floats leaveTopOrBottom = kHalfHeight / absOf(rdY);
  const Floats leave = select(leaveTopOrBottom < leaveCylinder, leaveTopOrBottom, leaveCylinder);
  const Ints crosses = (discriminant > 0.0f) & (enter < leave);
  float first = INFINITY;
  float last = -INFINITY;
  for (int lane = 0; lane < kLanes; ++lane) {
    if (!crosses[lane]) continue;
    first = std::min(first, enter[lane]);
    last = std::max(last, leave[lane]);
  }
  if (!(first < last)) return {0, 0};
  // Sample i lies at t = kMarchStart + (i + 0.5) kMarchStep.
  const auto stepAt = [](float t) {
    return std::clamp((t - headereffect::kMarchStart) / headereffect::kMarchStep - 0.5f, -2.0f,
                      static_cast<float>(headereffect::kMarchSteps + 1));
  };
  // The first live sample is step ceil(i) or later for i = stepAt(first): begin at the one before.
  const int begin = static_cast<int>(std::floor(stepAt(first))) - 1;
  const int end = static_cast<int>(std::floor(stepAt(last))) + 1;
  return {std::max(begin, 0), std::min(end, headereffect::kMarchSteps)};
}

// Samples do not depend on each other, so they are all computed first, in a loop whose only
// data-dependent branch is rarely taken: the processor overlaps step with step.
inline void sampleRay(const Tables& tables, Floats rdX, Floats rdY, Floats rdZ, StepRange steps, Sample* samples) {
  const FrameConstants& frame = tables.frame;
  // The swirl angle is at most 1.1 / 0.7 + 0.25 < 2 times the phase, plus the turn (under a full
  // turn). Only times far below nought take it beyond the reduction.
  const bool tame = std::fabs(frame.phase) * 2.0f + std::fabs(frame.turn) <= kSinCosLimit;
  for (int i = steps.begin; i < steps.end; ++i) {
    const float t = tables.marchT[i];
    const Floats pX = 0.0f + t * rdX;
    const Floats pY = 0.0f + t * rdY;
    const Floats pZ = headereffect::kCameraZ + t * rdZ;
    Sample& sample = samples[i];
    sample.r = sqrtOf(pX * pX + pZ * pZ);
    // r and p.y are never NaN, so this is "not outside".
    sample.inside = (sample.r <= headereffect::kCylinderRadius) & (absOf(pY) <= headereffect::kCylinderHalfHeight);

    const Floats turn = -(frame.phase * (0.25f + 1.1f / (0.7f + sample.r)) + frame.turn);
    SinCos rotation = tame ? sinCosOf(turn) : SinCos{};
    if (!tame) librarySinCos(sample.inside, turn, rotation);
    Floats fX = rotation.cosine * pX - rotation.sine * pZ;
    Floats fZ = rotation.sine * pX + rotation.cosine * pZ;
    if (tame) {
      const Ints near = sample.inside & (nearCellWall(fX) | nearCellWall(fZ));
      if (anyOf(near)) {
        librarySinCos(near, turn, rotation);
        fX = rotation.cosine * pX - rotation.sine * pZ;
        fZ = rotation.sine * pX + rotation.cosine * pZ;
      }
    }
    sample.fX = fX;
    sample.fY = pY - frame.rise;
    sample.fZ = fZ;
    sample.sine = rotation.sine;
    sample.cosine = rotation.cosine;
  }
}

// A lattice cell that a sample enters: the lanes that enter a cell new to them where a disc may
// live, and where that cell's entry is.
struct Visit {
  Ints wanted;
  Ints index;
};

// Follows each lane's last cell along the samples, as the plain march does, again without
// data-dependent branches. A cell's offset stands for the cell: within the table they go one to
// one, and no offset is negative like the starting value.
inline void walkCells(const CellTable& cells, const Sample* samples, StepRange steps, Visit* visits) {
  Floats last[2] = {splat(-1.0f), splat(-1.0f)};
  for (int i = steps.begin; i < steps.end; ++i) {
    const Sample& sample = samples[i];
    // Beyond r = 6.5 no cell is alive, so there only the last cells need following.
    const Ints mayLive = sample.inside & (sample.r < kLiveRadius);
    for (int g = 0; g < 2; ++g) {
      const float shift = g == 0 ? 0.0f : headereffect::kLatticeShift;
      // Adding no shift could only turn -0 into +0, which names the same cell.
      const Floats cellX = floorOf(g == 0 ? sample.fX : sample.fX + shift);
      const Floats cellY = floorOf(g == 0 ? sample.fY : sample.fY + shift);
      const Floats cellZ = floorOf(g == 0 ? sample.fZ : sample.fZ + shift);
      const Floats offset = cellOffset(cells, cellX, cellY, cellZ, g);
      const Ints fresh = sample.inside & (offset != last[g]);
      last[g] = select(fresh, offset, last[g]);
      Visit& visit = visits[2 * i + g];
      visit.wanted = fresh & mayLive;
      // Lanes outside the cylinder read entry 0 and are never used.
      visit.index = __builtin_convertvector(select(sample.inside, offset, Floats{}), Ints);
    }
  }
}

// The march of one lane group: the light that the discs add to each pixel.
inline void marchLightOf(const Tables& tables, Floats rdX, Floats rdY, Floats rdZ, Floats& lightR, Floats& lightG,
                         Floats& lightB) {
  const FrameConstants& frame = tables.frame;
  const CellTable& cells = tables.cells;
  lightR = lightG = lightB = Floats{};
  const StepRange steps = liveSteps(rdX, rdY, rdZ);
  if (steps.begin >= steps.end) return;
  Sample samples[headereffect::kMarchSteps];
  Visit visits[2 * headereffect::kMarchSteps];
  sampleRay(tables, rdX, rdY, rdZ, steps, samples);
  walkCells(cells, samples, steps, visits);

  for (int i = steps.begin; i < steps.end; ++i) {
    const Sample& sample = samples[i];
    const float t = tables.marchT[i];
    for (int g = 0; g < 2; ++g) {
      const Visit& visit = visits[2 * i + g];
      Ints wanted = visit.wanted;
      if (!anyOf(wanted)) continue;
      const Floats hashX = gatherOf(cells.hashes.data(), visit.index);
      wanted = wanted & (hashX < headereffect::kMaxAlive);
      if (!anyOf(wanted)) continue;

      const Floats alive = headereffect::kMaxAlive * (1.0f - smoothstepOf(splat(4.5f), splat(6.5f), sample.r));
      const Floats presence = 1.0f - smoothstepOf(alive - 0.06f, alive, hashX);
      wanted = wanted & ~(presence <= 0.0f);
      if (!anyOf(wanted)) continue;

      const Floats centreX = cellDetail(cells, visit.index, 0);
      const Floats centreY = cellDetail(cells, visit.index, 1);
      const Floats centreZ = cellDetail(cells, visit.index, 2);

      const Floats rfX = sample.cosine * rdX - sample.sine * rdZ;
      const Floats rfZ = sample.sine * rdX + sample.cosine * rdZ;
      const Floats toX = centreX - sample.fX;
      const Floats toY = centreY - sample.fY;
      const Floats toZ = centreZ - sample.fZ;
      const Floats along = toX * rfX + toY * rdY + toZ * rfZ;
      const Floats depth = t + along;
      wanted = wanted & ~(depth < 1.5f);
      if (!anyOf(wanted)) continue;
      const Floats offX = toX - along * rfX;
      const Floats offY = toY - along * rdY;
      const Floats offZ = toZ - along * rfZ;
      const Floats across = sqrtOf(offX * offX + offY * offY + offZ * offZ);

      const Floats coc = 0.32f * clampOf(absOf(depth - frame.focus) / 5.0f, 0.0f, 1.0f);
      const Floats sharp = tables.sharpScale * depth;
      const Floats radius = select(coc < sharp, sharp, coc);
      const Floats disc = 1.0f - smoothstepOf(0.75f * radius, radius, across);
      wanted = wanted & (disc > 0.0f);
      if (!anyOf(wanted)) continue;
      // Lanes not wanted may hold anything here; they are never added.
      const Floats ratio = select(wanted, sharp / radius, splat(1.0f));
      const Floats glow = disc * (0.06f + 0.94f * pow14Of(ratio));
      const Floats fog = 1.0f - smoothstepOf(splat(8.0f), splat(15.0f), depth);
      const Floats weight = cellDetail(cells, visit.index, 3);
      lightR = select(wanted, lightR + ((1.0f * glow) * fog * presence) * weight, lightR);
      lightG = select(wanted, lightG + ((0.9f * glow) * fog * presence) * weight, lightG);
      lightB = select(wanted, lightB + ((0.74f * glow) * fog * presence) * weight, lightB);
    }
  }
}

inline Floats noiseOf(const NoiseTable& table, Floats x, Floats y) {
  const Floats cornerX = floorOf(x);
  const Floats cornerY = floorOf(y);
  const Floats fx = x - cornerX;
  const Floats fy = y - cornerY;
  const Floats sx = fx * fx * (3.0f - 2.0f * fx);
  const Floats sy = fy * fy * (3.0f - 2.0f * fy);
  const Ints column = __builtin_convertvector(cornerX, Ints) - table.x0;
  const Ints row = __builtin_convertvector(cornerY, Ints) - table.y0;
  const Ints inTable = (column >= 0) & (column < table.columns - 1) & (row >= 0) & (row < table.rows - 1);
  const Ints index = inTable ? row * table.columns + column : Ints{};
  const float* values = table.values.data();
  Floats a = gatherOf(values, index);
  Floats b = gatherOf(values + 1, index);
  Floats c = gatherOf(values + table.columns, index);
  Floats d = gatherOf(values + table.columns + 1, index);
  if (anyOf(~inTable)) {
    for (int lane = 0; lane < kLanes; ++lane) {
      if (inTable[lane]) continue;
      const float i = cornerX[lane];
      const float j = cornerY[lane];
      a[lane] = cornerHash({i, j});
      b[lane] = cornerHash({i + 1.0f, j + 0.0f});
      c[lane] = cornerHash({i + 0.0f, j + 1.0f});
      d[lane] = cornerHash({i + 1.0f, j + 1.0f});
    }
  }
  return mixOf(mixOf(a, b, sx), mixOf(c, d, sx), sy);
}

inline Floats fbmOf(const NoiseTable* octaves, Floats x, Floats y) {
  return 0.5f * noiseOf(octaves[0], x, y) + 0.3f * noiseOf(octaves[1], 2.03f * x + 17.1f, 2.03f * y + 17.1f) +
         0.2f * noiseOf(octaves[2], 4.01f * x + 41.7f, 4.01f * y + 41.7f);
}

inline Ints levelOf(Floats value) {
  const Floats level = floorOf(value * 255.0f + 0.5f);
  const Floats capped = select(255.0f < level, splat(255.0f), level);
  return __builtin_convertvector(select(level > 0.0f, capped, Floats{}), Ints);
}

inline void renderRowOf(const Tables& tables, int y, int x0, int x1, std::uint32_t* out) {
  const FrameConstants& frame = tables.frame;
  const float width = static_cast<float>(tables.width);
  const float cy = headereffect::pixelCoordinates(0, y, tables.width, tables.height).y;
  const float k = frame.drift;

  for (int x = x0; x < x1; x += kLanes) {
    Floats column{};
    for (int lane = 0; lane < kLanes; ++lane) column[lane] = static_cast<float>(x + lane < x1 ? x + lane : x1 - 1);
    const Floats cx = (column + 0.5f) / width * 2.0f - 1.0f;
    const Floats uvX = 1.837f * cx;
    const Floats uvY = splat(-(tables.uvScaleY * cy));

    const Floats bend = 1.0f - 0.09f * (uvX * uvX + uvY * uvY);
    const Floats dirX = 0.55f * (bend * uvX);
    const Floats dirY = 0.55f * (bend * uvY);
    const Floats length = sqrtOf(dirX * dirX + dirY * dirY + 1.0f * 1.0f);
    const Floats rdX = dirX / length;
    const Floats rdY = dirY / length;
    const Floats rdZ = 1.0f / length;
    Floats lightR;
    Floats lightG;
    Floats lightB;
    marchLightOf(tables, rdX, rdY, rdZ, lightR, lightG, lightB);

    const Floats haze = fbmOf(tables.noise, 1.6f * uvX + k, 1.6f * uvY + -0.6f * k) +
                        0.5f * fbmOf(tables.noise + 3, 1.6f * 2.7f * uvX - 1.7f * k, 1.6f * 2.7f * uvY - k);
    const Floats base = 1.0f + 0.72f * (haze - 0.75f);
    Floats r = 0.105f * base + 2.95f * lightR;
    Floats g = 0.105f * base + 2.95f * lightG;
    Floats b = 0.058f * base + 2.95f * lightB;
    r = r / (1.0f + 0.225f * r);
    g = g / (1.0f + 0.225f * g);
    b = b / (1.0f + 0.225f * b);
    const Floats corner = 1.0f - 0.375f * smoothstepOf(splat(0.3f), splat(1.45f), cx * cx + cy * cy);
    const Ints pixels = (levelOf(r * corner) << 16 | levelOf(g * corner) << 8 | levelOf(b * corner)) |
                        static_cast<int>(0xFF000000u);
    const int count = x1 - x < kLanes ? x1 - x : kLanes;
    __builtin_memcpy(out + (x - x0), &pixels, sizeof(std::uint32_t) * static_cast<std::size_t>(count));
  }
}
