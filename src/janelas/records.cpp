/*
 * Converts capture-target records to and from JSON. Each reader fills a default-constructed record
 * through a RecordReader chain and returns it only if the whole read succeeds, so callers never
 * see a half-filled one. Writers replace whatever the Json value held.
 */
#include "janelas/records.h"

namespace janelas {

using core::Err;
using core::Result;
using core::json::RecordReader;

Result<MonitorGeom> MonitorGeom::read_json(const Json& v) {
  MonitorGeom m;
  // The number equals the count of chained entries, here as in the other readers; keep them in
  // step.
  auto r = RecordReader("MonitorGeom", 6)
               .field("adapter", m.adapter)
               .field("output", m.output)
               .field("x", m.x)
               .field("y", m.y)
               .field("w", m.w)
               .field("h", m.h)
               .read(v);
  if (!r) return Err(r.error());
  return m;
}

void to_json(Json& j, const MonitorGeom& m) {
  j = Json::object();
  j["adapter"] = m.adapter;
  j["output"] = m.output;
  j["x"] = m.x;
  j["y"] = m.y;
  j["w"] = m.w;
  j["h"] = m.h;
}

void to_json(Json& j, const MonitorInfo& m) {
  // Must come first: it resets j to a new object, which would erase keys set earlier. The geometry
  // thus sits flat beside the other keys.
  to_json(j, m.geom);
  j["primary"] = m.primary;
  j["gpu"] = m.gpu;
  j["hz"] = m.hz;
}

Result<Region> Region::read_json(const Json& v) {
  Region g;
  auto r = RecordReader("Region", 4).field("x", g.x).field("y", g.y).field("w", g.w).field("h", g.h).read(v);
  if (!r) return Err(r.error());
  return g;
}

Result<JanelaAlvo> JanelaAlvo::read_json(const Json& v) {
  JanelaAlvo a;
  // Only the handle is a required field; the texts are declared optional.
  auto r = RecordReader("JanelaAlvo", 4)
               .field("hwnd", a.hwnd)
               .optional("exe", a.exe)
               .optional("classe", a.classe)
               .optional("titulo", a.titulo)
               .read(v);
  if (!r) return Err(r.error());
  return a;
}

void to_json(Json& j, const JanelaInfo& w) {
  j = Json::object();
  j["hwnd"] = w.hwnd;
  j["titulo"] = w.titulo;
  j["exe"] = w.exe;
  j["classe"] = w.classe;
  j["x"] = w.x;
  j["y"] = w.y;
  j["w"] = w.w;
  j["h"] = w.h;
  j["minimizada"] = w.minimizada;
  j["telaCheia"] = w.tela_cheia;
  // The key is written either way, as null without an icon.
  if (w.icone)
    j["icone"] = *w.icone;
  else
    j["icone"] = nullptr;
}

}  // namespace janelas
