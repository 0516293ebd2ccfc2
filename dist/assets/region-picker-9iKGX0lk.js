// The region-picker page. Its screens arrive with the pages of the front end.
import '/assets/event-MXkxvsTI.js';
import '/assets/window-owV28ouo.js';
