// Placeholder entry until the application lands; the build needs an entry to bundle.
import { render } from 'preact';

const root = document.getElementById('app');
if (root) {
  render(<p>Tarnwick</p>, root);
}
