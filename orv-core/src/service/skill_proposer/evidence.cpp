// The offer's audit evidence in its never-failing form.
#include "skill_proposer/evidence.h"

#include "db/database.h"

namespace orv::skill_proposer {

db::OfferHistory offer_history(db::Database& db, std::string_view name) {
  return db.offer_history(name);
}

}  // namespace orv::skill_proposer
